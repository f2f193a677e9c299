#pragma once

#include <QString>
#include <QStringList>

#include <map>

namespace platform {

// Deployment values: hosts, user-pool identifiers, the app client secret, provider keys,
// extension origins and feed locations. Read once from the first of
//   $QUILLON_DEPLOYMENT_FILE, $XDG_CONFIG_HOME/<bundle id>/deployment.json, /etc/<bundle id>/deployment.json
// (a JSON object of string values), then each key may be overridden by the environment
// variable QUILLON_<KEY in upper snake case> (e.g. apiHost -> QUILLON_API_HOST).
// Keys without a value fall back to their built-in default (the table in deployment.cpp);
// a production value given by the product is that default, no other secret is compiled in.
class DeploymentSettings {
public:
    static const DeploymentSettings& shared();
    // Reads the sources again (tests change the environment).
    static void reload();

    QString value(const QString& key) const;
    QStringList list(const QString& key) const;  // comma-separated value

    // Where the file values came from (for logs); empty when none was found.
    QString sourcePath() const { return source_; }

private:
    std::map<QString, QString> values_;
    QString source_;
};

}  // namespace platform
