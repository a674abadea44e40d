// The hosts discovery tries come from the PC's interface addresses by a pure
// rule: the forward first, then the usual tethering host, then ".129" of each
// IPv4 /24 network once, in interface order. Only values are checked here;
// nothing is contacted.

#include <gtest/gtest.h>

#include <QStringList>

#include "data/link/usb_link.h"

using namespace talvoren;

namespace {

// One table row: the name that becomes the test's suffix, the interface addresses given in, and
// the hosts expected, in order.
struct CandidateCase {
  const char* name;
  QStringList addresses;
  QStringList hosts;
};

class UsbCandidates : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(UsbCandidates, FollowTheInterfaceAddresses) {
  // Both lists are joined with commas so that a failure prints each whole ordered list as one
  // readable string.
  EXPECT_EQ(usbCandidateHosts(GetParam().addresses).join(u','), GetParam().hosts.join(u','));
}

// The forward and the tethering host lead every expected list, even when no address is given.
const QString kLoop = QStringLiteral("127.0.0.1");
const QString kTether = QStringLiteral("192.168.42.129");

INSTANTIATE_TEST_SUITE_P(
    Table, UsbCandidates,
    ::testing::Values(
        CandidateCase{"NoInterfaces", {}, {kLoop, kTether}},
        CandidateCase{"OneAddress", {"10.0.5.17"}, {kLoop, kTether, "10.0.5.129"}},
        CandidateCase{"OneNetworkGivesOneHost", {"192.168.0.10", "192.168.0.77"}, {kLoop, kTether, "192.168.0.129"}},
        CandidateCase{"OrderOfTheInterfacesKept",
                      {"172.16.9.4", "10.1.2.3", "172.16.9.200"},
                      {kLoop, kTether, "172.16.9.129", "10.1.2.129"}},
        CandidateCase{"TheTetheringNetworkAddsNothing", {"192.168.42.5"}, {kLoop, kTether}},
        CandidateCase{"TheHostItselfIsNotRepeated", {"10.9.9.129"}, {kLoop, kTether, "10.9.9.129"}},
        CandidateCase{"IPv6Skipped",
                      {"2001:db8::1", "fd00::5", "::ffff:10.2.3.4", "10.2.3.4"},
                      {kLoop, kTether, "10.2.3.129"}},
        CandidateCase{"NotAnAddressSkipped",
                      {"", "abc", "1.2.3", "1.2.3.4.5", "300.1.1.1", "10.0.0.x"},
                      {kLoop, kTether}}),
    [](const ::testing::TestParamInfo<CandidateCase>& info) { return std::string(info.param.name); });

TEST(UsbCandidateEndpoints, BaseAddressHasNoPathAndNoClosingSlash) {
  // An endpoint built from a host alone gets port 8723.
  EXPECT_EQ(PhoneEndpoint{QStringLiteral("127.0.0.1")}.baseAddress(), QStringLiteral("http://127.0.0.1:8723"));
  EXPECT_EQ((PhoneEndpoint{QStringLiteral("10.0.0.129"), 40111}).baseAddress(),
            QStringLiteral("http://10.0.0.129:40111"));
}

}  // namespace
