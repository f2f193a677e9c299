// The sign-in page's web view, built only with Qt WebEngine.
#ifdef QUILLON_HAS_WEBENGINE

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "app/social/social_screens.h"

namespace app {

namespace {

// Hands every navigation to the sign-in page, which allows only the social network's host, and
// reports where a server redirect leads (the success page carries the token in its fragment).
class SocialSignInWebPage final : public QWebEnginePage {
public:
    SocialSignInWebPage(QWebEngineProfile* profile, CWFacebookAuthenticationViewController* page, QObject* parent)
        : QWebEnginePage(profile, parent), page_(page) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override {
        if (!page_) return false;
        if (type == NavigationTypeRedirect) page_->redirectReached(url);
        return page_->navigationRequested(url);
    }

    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }  // no pop-ups

private:
    QPointer<CWFacebookAuthenticationViewController> page_;
};

}  // namespace

QWidget* makeSocialSignInWebView(CWFacebookAuthenticationViewController* page, const QUrl& url, QWidget* parent) {
    auto* view = new QWebEngineView(parent);
    view->setObjectName(QStringLiteral("signInWebView"));
    // An off-the-record profile of its own: no cookies or site data from an earlier sign-in, and
    // nothing kept after this one.
    auto* profile = new QWebEngineProfile(view);
    auto* webPage = new SocialSignInWebPage(profile, page, view);
    view->setPage(webPage);
    QPointer<CWFacebookAuthenticationViewController> guard(page);
    QObject::connect(webPage, &QWebEnginePage::loadFinished, view, [guard](bool) {
        if (guard) guard->loadFinished();
    });
    QObject::connect(webPage, &QWebEnginePage::urlChanged, view, [guard](const QUrl& current) {
        if (guard) guard->redirectReached(current);
    });
    view->load(url);
    return view;
}

}  // namespace app

#endif
