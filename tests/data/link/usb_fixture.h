/*
 * Provides a shared fixture for the USB-link tests. Once per suite it builds a backup zip with two
 * sessions, plus a one-session bundle for "s1", in a temporary folder. Each test then points the
 * per-user folders at its own temporary dir and loads the fake phone with those two files.
 * receiver() hands out UsbReceivers aimed at the fake phone, and received() lists what landed in
 * the private received folder. TearDown releases any held phone connection and resets the clock
 * and the folder roots, so a frozen clock or a stalled request does not carry into the next test.
 */
#pragma once

// A fake phone serving a real backup zip and a real single-session bundle,
// with the per-user folders pointed at a temporary folder so that received
// files land in its private "received" folder.

#include <gtest/gtest.h>

#include <QDir>

#include "core/clock.h"
#include "data/link/usb_link.h"
#include "platform/app_paths.h"
#include "platform/folder_handle.h"
#include "support/fake_phone.h"
#include "support/phone_backup_builder.h"
#include "support/test_support.h"

namespace talvoren::test {

class UsbLinkTest : public ::testing::Test {
 protected:
  // Built once and shared by every test in the suite; the static pointers stay valid until
  // TearDownTestSuite deletes them.
  static void SetUpTestSuite() {
    zips_ = new TempDir;
    PhoneBackupBuilder backup(zips_->file(QStringLiteral("phone")));
    backup.clients.push_back(phoneClient(QStringLiteral("c1"), QStringLiteral("김하늘")));
    backup.sessions.push_back(phoneSession(QStringLiteral("s1"), QStringLiteral("c1"), 6, 64 * 1024));
    backup.sessions.push_back(phoneSession(QStringLiteral("s2"), QStringLiteral("c1"), 4, 64 * 1024));
    backupZip_ = new QString(backup.write(zips_->file(QStringLiteral("backup.zip"))));

    PhoneBackupBuilder bundle(zips_->file(QStringLiteral("bundle")));
    bundle.clients.push_back(phoneClient(QStringLiteral("c1"), QStringLiteral("김하늘")));
    bundle.sessions.push_back(phoneSession(QStringLiteral("s1"), QStringLiteral("c1"), 2));
    bundle.bundleSessionId = QStringLiteral("s1");
    bundleZip_ = new QString(bundle.write(zips_->file(QStringLiteral("bundle.zip"))));
  }
  static void TearDownTestSuite() {
    delete backupZip_;
    delete bundleZip_;
    delete zips_;
  }

  void SetUp() override {
    // Each test gets fresh per-user folders inside its own dir, so received files never mix
    // between tests.
    pointFoldersAt(dir);
    phone.backupZip = *backupZip_;
    phone.bundles.insert(QStringLiteral("s1"), *bundleZip_);
  }
  void TearDown() override {
    phone.release();
    Clock::reset();
    AppPaths::resetRoots();
  }

  UsbReceiver receiver(std::function<void(UsbLimits&)> adjust = {}) const {
    UsbLinkOptions options = fakePhoneOptions({phone.endpoint()});
    // The 2-second default is set before adjust runs, so a test's adjust can lower or raise it.
    options.limits.stallMs = 2000;
    if (adjust) adjust(options.limits);
    return UsbReceiver(options);
  }

  QString receivedFolder() const { return privateTemporaryFolder(QStringLiteral("received")); }
  // QDir::System adds entries that are not regular files, so those are counted too; names are
  // sorted.
  QStringList received() const { return QDir(receivedFolder()).entryList(QDir::Files | QDir::System, QDir::Name); }
  static const QString& backupZip() { return *backupZip_; }
  static const QString& bundleZip() { return *bundleZip_; }

  TempDir dir;
  FakePhone phone;

 private:
  // The suite-wide files are held by pointer and created in SetUpTestSuite.
  static inline TempDir* zips_ = nullptr;
  static inline QString* backupZip_ = nullptr;
  static inline QString* bundleZip_ = nullptr;
};

}  // namespace talvoren::test
