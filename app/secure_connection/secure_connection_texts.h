/*
 * Supplies the secure connection's wording and ready-made errors as static functions, so callers
 * need no object. An error is built from a domain, a code and a description: the service's own
 * errors share one domain and differ by code, while the two server list errors differ by domain,
 * have code 0 and take their sentence from the caller. The pane, the consent sheet and the error
 * sheet read the remaining texts when they build or update their labels.
 */
#pragma once

#include <QString>

#include "app/secure_connection/connection_types.h"

namespace app {

// Every text the secure connection shows or reports, in one place.
struct SecureConnectionTexts {
    // Errors the service makes itself.
    static QString errorDomain() { return QStringLiteral("SecureConnectionErrorDomain"); }
    // The codes 1 to 3 must stay distinct: these errors share their domain, so the code is what a
    // caller can tell them apart by without comparing sentences.
    static ConnectionError couldNotRetrieveServer() { return {errorDomain(), 1, QStringLiteral("Could not retrieve server.")}; }
    static ConnectionError wrongCredentials() { return {errorDomain(), 2, QStringLiteral("Wrong or missing credentials.")}; }
    static ConnectionError connectionFailed() { return {errorDomain(), 3, QStringLiteral("Failed to connect.")}; }

    // Errors of the server list and of the system's VPN, with the sentence of their kind
    // (app::failures).
    static ConnectionError serverListTransportError(const QString& sentence) {
        // The domain separates a failed fetch from an answer that could not be read; the code is 0
        // in both.
        return {QStringLiteral("ServerListTransportErrorDomain"), 0, sentence};
    }
    static ConnectionError serverListDecodingError(const QString& sentence) {
        return {QStringLiteral("ServerListDecodingErrorDomain"), 0, sentence};
    }
    static QString vpnErrorDomain() { return QStringLiteral("SystemVPNErrorDomain"); }

    // The pane.
    static QString mainTitlePrefix() { return QStringLiteral("Secure Connection: "); }
    // Has no colon, unlike the prefix: it stands alone in the busy states other than connecting,
    // where no state word follows.
    static QString mainTitleBusy() { return QStringLiteral("Secure Connection"); }
    // This word and the one for enabled go into the pane's rich-text title unescaped, so they must
    // stay free of markup characters such as the ampersand.
    static QString disabled() { return QStringLiteral("Disabled"); }
    static QString enabled() { return QStringLiteral("Enabled"); }
    static QString connecting() { return QStringLiteral("Connecting\u2026"); }
    static QString enableButton() { return QStringLiteral("Enable Secure Connection"); }
    static QString disableButton() { return QStringLiteral("Disable Secure Connection"); }
    static QString enabledDescription() {
        return QStringLiteral("Your traffic goes through an encrypted tunnel to a Secure Connection server in the United States.");
    }
    // Under the "Enabled" title while the connection is being restored: no traffic is said to go
    // through a tunnel that is not up.
    static QString reconnectingDescription() {
        return QStringLiteral("The encrypted tunnel to the Secure Connection server in the United States is being restored.");
    }
    static QString disabledDescription() {
        return QStringLiteral("Turn on Secure Connection to send your traffic through an encrypted tunnel, away from the "
                              "eyes of the network you are on.");
    }
    // Under the "Connecting…" title while a start waits for the tunnel.
    static QString connectingDescription() {
        return QStringLiteral("Setting up the encrypted tunnel to a Secure Connection server in the United States. Your "
                              "traffic goes through it once it is up.");
    }
    // Fills the pane's info box, whose open height is measured from its content, so a longer
    // sentence can make the box taller.
    static QString reconnectingInfo() {
        return QStringLiteral("The connection to the server was interrupted. Secure Connection is reconnecting…");
    }

    // The consent sheet.
    static QString consentTitle() { return QStringLiteral("Enable Secure Connection?"); }
    static QString consentMessage() {
        return QStringLiteral("Quillon will add a VPN profile to NetworkManager on this computer and send your traffic "
                              "through the Secure Connection server while it is on.");
    }
    static QString consentConfirm() { return QStringLiteral("Connect"); }
    static QString consentCancel() { return QStringLiteral("Cancel"); }

    // The error view.
    static QString defaultErrorMessage() { return QStringLiteral("Possible reasons of failure:"); }
    static QString defaultErrorDetails() {
        // One string for one label; the line breaks start each reason on a new line.
        return QStringLiteral(
            "· internet connection was interrupted;\n· no connection to the Secure Connection server;\n· Secure Connection "
            "provider can not verify your credentials. etc. ");
    }
    static QString errorTitle() { return QStringLiteral("Secure Connection failed"); }
    static QString closeButton() { return QStringLiteral("Close"); }
    static QString retryButton() { return QStringLiteral("Retry"); }
    static QString supportButton() { return QStringLiteral("Contact Support"); }
    static QString supportSubject() { return QStringLiteral("Cannot enable Secure Connection"); }
    // Ends with a line break, so that what the user adds starts on a line of its own.
    static QString supportBody() { return QStringLiteral("Hello,\nI would like to report a problem.\n"); }
};

}  // namespace app
