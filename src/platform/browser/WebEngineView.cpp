// The module taverin-webengine.so: the one place that links Qt WebEngine (see
// WebEngineModule.h).

#include <QWebEngineView>

extern "C" Q_DECL_EXPORT QWidget *taverin_create_web_view(QWidget *parent)
{
    return new QWebEngineView(parent);
}
