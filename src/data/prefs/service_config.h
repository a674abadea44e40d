#pragma once

// Where the optional online services live: the account service (its base
// address and public API key) and the maker's web site. None of them is
// built into the program: they come from "service.json" in the folder
// "talvoren" of the user's configuration folder, beside the data-protection
// key, read once at start-up before the window is made.
//
//   {"accountServiceUrl": "https://…", "accountApiKey": "…", "websiteUrl": "https://…"}
//
// An address counts only when it parses strictly, has a host, no query or
// fragment, and the scheme https; plain http only for the host 127.0.0.1 or
// [::1]. A trailing "/" is dropped. The key must be non-empty printable
// ASCII without spaces. Anything else, or a file that is missing, unreadable,
// over 64 KiB or not a JSON object, leaves that value empty (missing).

#include <QString>

namespace talvoren {

struct ServiceConfig {
  static constexpr qint64 kMaxFileBytes = 64 * 1024;

  QString accountServiceUrl;  // empty: missing
  QString accountApiKey;      // empty: missing
  QString websiteUrl;         // empty: missing

  bool accountConfigured() const { return !accountServiceUrl.isEmpty() && !accountApiKey.isEmpty(); }
  bool websiteConfigured() const { return !websiteUrl.isEmpty(); }

  // "talvoren/service.json" in AppPaths::configuration().
  static QString defaultPath();
  // Reads `path`; never fails: what cannot be used is missing.
  static ServiceConfig load(const QString& path);

  // The configuration the program runs with: empty until main sets it.
  static const ServiceConfig& current();
  static void setCurrent(const ServiceConfig& config);

  // The rules above, one value at a time ("" when unusable).
  static QString usableAddress(const QString& text);
  static QString usableKey(const QString& text);
};

}  // namespace talvoren
