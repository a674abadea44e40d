#pragma once
// Placeholder: the account service's client is being written.
namespace talvoren {
class AuthService {};
}  // namespace talvoren
