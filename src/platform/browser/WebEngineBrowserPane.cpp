/*
 * Wraps a web view from the WebEngine module in a layout with no margins, loading pages and
 * reading the current one through the view's "url" property.
 */
#include "platform/browser/WebEngineBrowserPane.h"

#include <QVariant>
#include <QVBoxLayout>

namespace platform {

WebEngineBrowserPane::WebEngineBrowserPane(CreateWebView createView, QWidget *parent)
    : BrowserPane(parent), m_view(createView(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

void WebEngineBrowserPane::navigate(const QUrl &url)
{
    // Setting the property is what loads the page, as the module's view is expected to do.
    m_view->setProperty("url", url);
}

QUrl WebEngineBrowserPane::url() const
{
    // This reads the property back and returns an empty QUrl when the view has no such property.
    return m_view->property("url").toUrl();
}

} // namespace platform
