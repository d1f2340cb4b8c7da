/*
 * Declares the pane that wraps a WebEngine view, and a factory that makes a new pane for each
 * parent from one view-creating function.
 */
#pragma once

#include "platform/browser/BrowserPane.h"
#include "platform/browser/WebEngineModule.h"

namespace platform {

// A pane around a web view made by the Qt WebEngine module.
class WebEngineBrowserPane : public BrowserPane
{
    Q_OBJECT
public:
    WebEngineBrowserPane(CreateWebView createView, QWidget *parent);

    void navigate(const QUrl &url) override;
    QUrl url() const override;

private:
    // View made by the module's function with the pane as its parent, and placed in the pane's
    // layout.
    QWidget *m_view;
};

class WebEngineBrowserPaneFactory : public BrowserPaneFactory
{
public:
    // The factory keeps only the function pointer and calls it again for every pane it makes.
    explicit WebEngineBrowserPaneFactory(CreateWebView createView) : m_createView(createView) {}
    BrowserPane *create(QWidget *parent) override
    {
        return new WebEngineBrowserPane(m_createView, parent);
    }

private:
    CreateWebView m_createView;
};

} // namespace platform
