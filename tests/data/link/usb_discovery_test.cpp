// Finding the phone: the candidates are tried one after the other, once
// each, and the first that answers "/ping" with 200 and "fernquill" in a
// well-formed, small enough body wins. The candidates here are fake phones
// and closed ports on 127.0.0.1; their request log shows what was tried.

#include <gtest/gtest.h>

#include <QtConcurrent>

#include "data/link/usb_link.h"
#include "support/fake_phone.h"

using namespace talvoren;
using talvoren::test::FakePhone;

namespace {

using Mode = FakePhone::Mode;

QStringList pingTargets(const FakePhone& phone) { return phone.targets(); }

// The ports that got a request, in the order the requests came.
std::vector<quint16> portsInOrder(std::initializer_list<const FakePhone*> phones) {
  QList<FakePhone::Request> all;
  for (const FakePhone* p : phones) all << p->requests();
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
  std::vector<quint16> ports;
  for (const auto& r : all) ports.push_back(r.port);
  return ports;
}

UsbLinkOptions shortOptions(std::vector<PhoneEndpoint> candidates) {
  UsbLinkOptions options = test::fakePhoneOptions(std::move(candidates));
  options.limits.responseHeadMs = 300;
  options.limits.stallMs = 300;
  return options;
}

TEST(UsbDiscovery, TriesEachCandidateOnceInOrderUntilThePhoneAnswers) {
  FakePhone other, missing, broken, silent, phone, later;
  other.setMode("/ping", Mode::notFernquill);
  missing.setMode("/ping", Mode::notFound);
  broken.setMode("/ping", Mode::serverError);
  silent.setMode("/ping", Mode::stallHead);
  std::vector<PhoneEndpoint> candidates{{QStringLiteral("127.0.0.1"), FakePhone::unusedPort()}};
  for (const FakePhone* p : {&other, &missing, &broken, &silent, &phone, &later}) candidates.push_back(p->endpoint());

  const std::optional<QString> found = UsbReceiver(shortOptions(candidates)).discover();
  silent.release();

  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, phone.baseAddress());
  EXPECT_EQ(*found, QStringLiteral("http://127.0.0.1:") + QString::number(phone.port()));
  for (const FakePhone* p : {&other, &missing, &broken, &silent, &phone})
    EXPECT_EQ(pingTargets(*p), QStringList{QStringLiteral("/ping")}) << p->port();
  EXPECT_TRUE(later.requests().isEmpty());
  EXPECT_EQ(portsInOrder({&other, &missing, &broken, &silent, &phone, &later}),
            (std::vector<quint16>{other.port(), missing.port(), broken.port(), silent.port(), phone.port()}));
}

TEST(UsbDiscovery, NoPhoneAnswersNoneAfterTryingEveryCandidateOnce) {
  FakePhone a, b, c;
  a.setMode("/ping", Mode::notFernquill);
  b.setMode("/ping", Mode::stallBody);
  b.pingBody = QByteArray(4096, 'x') + "fernquill";
  c.setMode("/ping", Mode::truncated);
  c.pingBody = "fernquill fernquill";
  c.cutAt = 12;  // "fernquill" arrives, but the body is short of its length
  std::vector<PhoneEndpoint> candidates{a.endpoint(), {QStringLiteral("127.0.0.1"), FakePhone::unusedPort()},
                                        b.endpoint(), c.endpoint()};

  EXPECT_EQ(UsbReceiver(shortOptions(candidates)).discover(), std::nullopt);
  b.release();
  EXPECT_EQ(portsInOrder({&a, &b, &c}), (std::vector<quint16>{a.port(), b.port(), c.port()}));
}

TEST(UsbDiscovery, TheBodyIsReadAsUtf8AndHeldToItsCap) {
  struct Case {
    const char* name;
    QByteArray body;
    Mode mode;
    bool found;
  } cases[] = {
      {"word anywhere", "phone: fernquill/2.1 ready", Mode::normal, true},
      {"without a length", "{\"app\":\"fernquill\"}", Mode::noLength, true},
      {"exactly the cap", QByteArray(1024 - 9, ' ') + "fernquill", Mode::normal, true},
      {"one byte over the cap", QByteArray(1024 - 8, ' ') + "fernquill", Mode::normal, false},
      {"over the cap without a length", QByteArray(4000, ' ') + "fernquill", Mode::noLength, false},
      {"not UTF-8", QByteArray("fernquill \xff\xfe"), Mode::normal, false},
      {"other case", "FERNQUILL", Mode::normal, false},
      {"empty", "", Mode::normal, false},
  };
  for (const Case& c : cases) {
    FakePhone candidate, fallback;
    candidate.pingBody = c.body;
    candidate.setMode("/ping", c.mode);
    UsbLinkOptions options = shortOptions({candidate.endpoint(), fallback.endpoint()});
    options.limits.pingBodyCap = 1024;
    const std::optional<QString> found = UsbReceiver(options).discover();
    ASSERT_TRUE(found.has_value()) << c.name;
    EXPECT_EQ(*found, c.found ? candidate.baseAddress() : fallback.baseAddress()) << c.name;
  }
}

// A host that sends its head at once and then its body a byte at a time is
// held to the discovery limits for the body too: it is given up and the next
// candidate is asked, although its body would end in "fernquill" if read to
// the end. A body limit longer than the trickle shows that the same host is
// found once it has the time.
TEST(UsbDiscovery, ATricklingPingBodyIsGivenUpWithinTheDiscoveryLimits) {
  struct Case {
    const char* name;
    std::optional<int> pingBodyMs;  // none: the head limit (300 ms here)
    bool trickler;                  // found: the trickling host, else the next one
  } cases[] = {
      {"the head limit by default", std::nullopt, false},
      {"a limit of its own", 150, false},
      {"time enough for the whole body", 20000, true},
  };
  for (const Case& c : cases) {
    FakePhone trickling, next;
    trickling.setMode("/ping", Mode::trickle);
    trickling.trickleMs = 40;
    trickling.pingBody = QByteArray(16, ' ') + "fernquill";  // 25 bytes: a second in all
    UsbLinkOptions options = shortOptions({trickling.endpoint(), next.endpoint()});
    options.limits.stallMs = 10000;  // each byte comes well within the stall limit
    options.limits.pingBodyMs = c.pingBodyMs;
    const std::optional<QString> found = UsbReceiver(options).discover();
    ASSERT_TRUE(found.has_value()) << c.name;
    EXPECT_EQ(*found, c.trickler ? trickling.baseAddress() : next.baseAddress()) << c.name;
    EXPECT_EQ(trickling.targets(), QStringList{QStringLiteral("/ping")}) << c.name;
    EXPECT_EQ(next.targets(), c.trickler ? QStringList{} : QStringList{QStringLiteral("/ping")}) << c.name;
  }
}

TEST(UsbDiscovery, TheDefaultCandidatesStartWithTheForwardAndTheTetheringHost) {
  // Only listed, never contacted.
  const std::vector<PhoneEndpoint> endpoints = defaultUsbCandidates();
  ASSERT_GE(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0], (PhoneEndpoint{QStringLiteral("127.0.0.1"), 8723}));
  EXPECT_EQ(endpoints[1], (PhoneEndpoint{QStringLiteral("192.168.42.129"), 8723}));
  for (const PhoneEndpoint& e : endpoints) EXPECT_EQ(e.port, 8723);
}

TEST(UsbDiscovery, RunsOnAWorkerThread) {
  FakePhone missing, phone;
  missing.setMode("/ping", Mode::notFound);
  const UsbReceiver rx(shortOptions({missing.endpoint(), phone.endpoint()}));
  QFuture<std::optional<QString>> result = QtConcurrent::run([rx] { return rx.discover(); });
  result.waitForFinished();
  EXPECT_EQ(result.result(), phone.baseAddress());
}

TEST(UsbDiscovery, ACancelledReceiverTriesNothingMore) {
  FakePhone phone;
  const UsbReceiver rx(shortOptions({phone.endpoint()}));
  const UsbReceiver copy = rx;
  copy.cancel();
  EXPECT_TRUE(rx.canceled());
  EXPECT_EQ(rx.discover(), std::nullopt);
  EXPECT_TRUE(phone.requests().isEmpty());
}

}  // namespace
