#pragma once

#include <QString>
#include <QStringList>

#include <map>

namespace platform {

// Deployment values: hosts, user-pool identifiers, the app client secret, provider keys,
// extension origins and feed locations. Read once from the first of
//   $QUILLON_DEPLOYMENT_FILE, $XDG_CONFIG_HOME/<bundle id>/deployment.json, /etc/<bundle id>/deployment.json
// that exists (a QUILLON_DEPLOYMENT_FILE that does not exist is logged, and no other file is read).
// The file is a JSON object of string values; an array of strings is taken as a comma-separated
// list, numbers and booleans as their text; unknown keys and other values are logged and ignored;
// a file that is not a JSON object is logged and ignored as a whole (never a crash). Then each key
// may be overridden by the environment variable QUILLON_<KEY in upper snake case> (e.g.
// apiHost -> QUILLON_API_HOST, apiBaseUrl -> QUILLON_API_BASE_URL), even with an empty value.
// Keys without a value fall back to their built-in default (the table in deployment.cpp);
// a production value given by the product is that default, no other secret is compiled in.
class DeploymentSettings {
public:
    // The process-wide values, loaded on first use. The reference stays valid for the life of the
    // process (reload() keeps earlier instances), and the object never changes once loaded.
    static const DeploymentSettings& shared();
    // Reads the sources again (tests change the environment); later shared() calls see the result.
    static void reload();

    // A key missing from the table is a programming error: logged, and "" is returned.
    QString value(const QString& key) const;
    QStringList list(const QString& key) const;  // comma-separated value, items trimmed, empty items dropped

    // Where the file values came from (for logs); empty when none was found.
    QString sourcePath() const { return source_; }

private:
    friend class DeploymentSettingsLoader;
    std::map<QString, QString> values_;
    QString source_;
};

}  // namespace platform
