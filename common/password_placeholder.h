// The POP3 password stays inside the service. A response carries, in the
// password field, a placeholder that no keyboard can type into an edit
// control (a run of control characters) when a password is stored, and an
// empty field when none is; a settings request whose password field holds
// exactly the placeholder keeps the stored password.
#pragma once

#include <cstring>

#include "common/records.h"

namespace kovan {

// Eight SOH characters: a password edit shows them as eight mask characters,
// and an edit control drops SOH when it is typed.
inline constexpr char kPasswordPlaceholder[] = "\x01\x01\x01\x01\x01\x01\x01\x01";

// Whether the field holds exactly the placeholder.
bool IsPasswordPlaceholder(const char (&field)[256]);

// Replaces a stored password in setting by the placeholder (an empty field
// stays empty). No byte of the password is left in the field.
void MaskPassword(SETTINGINFO& setting);

// A request that carries the placeholder keeps the stored password: the
// request's password field becomes the stored one. Any other text, the
// empty text included, stays as it is. The password is kept only for the
// POP3 server, port and account it was stored for: a request that changes
// any of them with the placeholder gets an empty password (to be entered
// again), so that no request can send the stored one elsewhere.
void KeepStoredPassword(SETTINGINFO& request, const SETTINGINFO& stored);

// Whether the two name the same POP3 server, port and account.
bool SamePopAccount(const SETTINGINFO& a, const SETTINGINFO& b);

}  // namespace kovan
