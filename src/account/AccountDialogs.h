#pragma once

class QWidget;

namespace account {

// Each opens a fresh account dialog modally above opener, the window whose command opens
// it, and destroys it once it is closed.
void ShowRegistrationDialog(QWidget *opener);
void ShowRechargeDialog(QWidget *opener);
void ShowPasswordDialog(QWidget *opener);

} // namespace account
