#pragma once

// Opens a web page in the default browser: the download page and the web
// site row. Only an address that parses, has a host and the scheme https or
// http (in any letter case) is handed to the browser; anything else
// ("file:", "javascript:", "mailto:", "data:", a relative address) is
// dropped. Nobody waits for the browser, and nothing here fails.

#include <QString>

namespace talvoren {

void openWebUrl(const QString& address);

}  // namespace talvoren
