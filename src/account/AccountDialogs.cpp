/*
 * Builds each account form on the stack, sets it above its opener and runs it modally, so the
 * dialog is destroyed once exec returns.
 */
#include "account/AccountDialogs.h"

#include "account/TForm2.h"
#include "account/TForm3.h"
#include "account/TForm4.h"

namespace account {

namespace {

template <typename Form> void showModally(QWidget *opener)
{
    Form form;
    form.openAbove(opener);
    form.exec();
}

} // namespace

void ShowRegistrationDialog(QWidget *opener)
{
    showModally<TForm2>(opener);
}

void ShowRechargeDialog(QWidget *opener)
{
    showModally<TForm3>(opener);
}

void ShowPasswordDialog(QWidget *opener)
{
    showModally<TForm4>(opener);
}

} // namespace account
