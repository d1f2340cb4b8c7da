// Stands in for the Qt WebEngine module in tests: a view that records the page it is set to.

#include <QUrl>
#include <QWidget>

namespace {

class FakeWebView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QUrl url MEMBER m_url)
public:
    using QWidget::QWidget;

private:
    QUrl m_url;
};

} // namespace

extern "C" Q_DECL_EXPORT QWidget *taverin_create_web_view(QWidget *parent)
{
    auto *view = new FakeWebView(parent);
    view->setObjectName(QStringLiteral("fakeWebView"));
    return view;
}

#include "FakeWebView.moc"
