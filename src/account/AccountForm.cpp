/*
 * Gives the account dialogs their shared behaviour. Subclasses lay out boxes with addBox and the
 * two buttons with addButtons. The action button runs the subclass's inputAccepted checks, and
 * only if they pass does send collect the fields named by exchange, post them to master1 and show
 * the message matched to the reply. Cancel rejects and Esc is swallowed. openAbove must run before
 * exec so that the transient parent is set on a real native window.
 */
#include "account/AccountForm.h"

#include "app/MessageBoxes.h"
#include "app/Services.h"
#include "app/WindowConventions.h"
#include "login/BackendRequests.h"
#include "util/TextRoutines.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>

#include <algorithm>
#include <limits>

namespace account {

namespace {

// The only reply code that ends the dialog with accept. It is compared exactly, after its message
// has been shown.
const QString OkReply = QStringLiteral("ok");

// Only the 62 ASCII letters and digits pass. Letters from other scripts and fullwidth digits fail,
// although QChar::isLetterOrNumber would accept them.
bool isAsciiLetterOrDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
}

QPushButton *makeButton(const QString &name, const QString &caption, const QRect &geometry,
                        QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    // With autoDefault off and no default button set in this file, Enter in a box presses neither
    // button.
    button->setAutoDefault(false);
    return button;
}

} // namespace

// With no parent, no window owns the dialog. extraFlags are added to a fixed-size dialog with a
// title, system menu and close box.
AccountForm::AccountForm(const QString &caption, const QSize &clientSize,
                         Qt::WindowFlags extraFlags)
    : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | extraFlags)
{
    setWindowTitle(caption);
    setFixedSize(clientSize);
}

QLineEdit *AccountForm::addBox(const QString &name, const QString &caption,
                               const QRect &labelGeometry, const QRect &boxGeometry, bool password)
{
    auto *label = new QLabel(caption, this);
    label->setGeometry(labelGeometry);
    auto *box = new QLineEdit(this);
    box->setObjectName(name);
    box->setGeometry(boxGeometry);
    // The boxes take texts of any length.
    box->setMaxLength(std::numeric_limits<int>::max());
    if (password)
        app::ShowStarsFor(*box);
    // Gives the caption's mnemonic, if it has one, a target: it moves the focus to this box.
    label->setBuddy(box);
    return box;
}

void AccountForm::addButtons(const QString &actionCaption, const QRect &actionGeometry,
                             const QRect &cancelGeometry)
{
    QPushButton *action =
        makeButton(QStringLiteral("sButton1"), actionCaption, actionGeometry, this);
    QPushButton *cancel =
        makeButton(QStringLiteral("sButton2"), QStringLiteral("取  消"), cancelGeometry, this);
    connect(action, &QPushButton::clicked, this, &AccountForm::sButton1Click);
    connect(cancel, &QPushButton::clicked, this, &AccountForm::sButton2Click);
}

void AccountForm::sButton1Click()
{
    // A failing check has already warned and moved the focus, so nothing more is done here.
    if (inputAccepted())
        send();
}

void AccountForm::sButton2Click()
{
    reject();
}

bool AccountForm::refuse(QLineEdit *box, const QString &message)
{
    app::ShowWarning(this, message);
    box->setFocus();
    return false;
}

bool AccountForm::userNameAccepted(QLineEdit *box)
{
    const QString name = trimmedText(box);
    if (name.isEmpty())
        return refuse(box, QStringLiteral("用户名不能为空"));
    // An empty name never reaches this line. For example, "ab 12" trims to itself and fails on the
    // inner space.
    if (!std::all_of(name.begin(), name.end(), isAsciiLetterOrDigit))
        return refuse(box, QStringLiteral("用户名只能为字母和数字或两者的组合"));
    return true;
}

QString AccountForm::trimmedText(const QLineEdit *box)
{
    // Both the rule checks and send read texts through this trim, so what is checked is what is
    // posted.
    return util::trimBlanks(box->text());
}

void AccountForm::openAbove(QWidget *opener)
{
    // Without an opener the dialog gets no transient parent, but showEvent still centres it.
    if (!opener)
        return;
    QWidget *openerWindow = opener->window();
    // A window that stays on top would cover a dialog that does not, whatever the window
    // manager makes of the transient hint.
    if (openerWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        setWindowFlag(Qt::WindowStaysOnTopHint);
    // Forces the native window to exist now, so windowHandle is not null. The stays-on-top flag
    // set just before applies when that window is created.
    winId();
    windowHandle()->setTransientParent(openerWindow->windowHandle());
}

void AccountForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Runs after the base handler every time the dialog is shown, so it is centred each time.
    app::CentreOnScreen(*this);
}

void AccountForm::keyPressEvent(QKeyEvent *event)
{
    // Esc would reject the dialog and drop what was typed; only cancel, the close box and
    // an accepted request close it.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void AccountForm::send()
{
    const BackendExchange how = exchange();
    platform::FormFields fields;
    // Fields are posted in the order of how.fields, each named by the box's object name.
    for (const QLineEdit *box : how.fields)
        fields.append({box->objectName(), trimmedText(box)});

    // Account requests always go to the first master node, whichever node the login chose.
    const std::optional<QString> reply =
        login::postForm(app::services().config.master1, how.script, fields);
    // Handles events that queued while the request ran, before any warning box appears.
    QCoreApplication::processEvents();
    // A failed request leaves the dialog open with everything that was typed.
    if (!reply) {
        app::ShowWarning(this, how.requestFailed);
        return;
    }

    // The first entry whose code matches wins. With replies ("ok", A) and ("taken", B), a reply of
    // "taken" shows B and leaves the dialog open, and "xyz" shows otherReply.
    const auto known = std::find_if(how.replies.begin(), how.replies.end(),
                                    [&reply](const auto &entry) { return entry.first == *reply; });
    app::ShowWarning(this, known == how.replies.end() ? how.otherReply : known->second);
    // Every reply shows a message, "ok" included. Only "ok" then accepts, which ends exec in
    // showModally.
    if (*reply == OkReply)
        accept();
}

} // namespace account
