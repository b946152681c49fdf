// The rating prompt: after a few launches (and days) of one version it asks once whether
// the user would rate the program, and opens the review page if so. Its counters live in
// the settings store under "RatingPrompt/".
#pragma once

#include <QDateTime>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>


namespace corvilux {

class UserDefaults;

class RatingPrompt : public QObject {
    Q_OBJECT
public:
    explicit RatingPrompt(UserDefaults& defaults, QObject* parent = nullptr);

    // Configuration, set at launch.
    bool promptAgainForEachNewVersion = false; // counting starts afresh for a new version
    QString appId;                             // the store identifier
    int significantEventsUntilPrompt = 20;
    int usesUntilPrompt = 4;
    double daysUntilPrompt = 3;      // since the first use of the version
    double usesPerWeekForPrompt = 0; // 0: not required
    double remindPeriod = 1;         // days; no reminder is offered, so nothing uses it yet

    // Counts one launch of version at now.
    void appLaunched(const QString& version, const QDateTime& now);
    // Counts a significant event (none are defined yet).
    void userDidSignificantEvent();
    // Due: enough uses, days and events, and not yet asked for this version.
    bool shouldPrompt(const QDateTime& now) const;

    int useCount() const { return useCount_; }
    int eventCount() const { return eventCount_; }
    double usesPerWeek(const QDateTime& now) const;
    QDateTime firstUseDate() const { return firstUseDate_; }
    QDateTime reminderRequestDate() const { return reminderRequestDate_; }

    // The ten values, one log line each.
    void logValues(const QDateTime& now) const;

    // Asks without blocking (the question stays until answered); marks the version asked.
    void showPrompt(QWidget* parent, const QString& reviewAddress);
    QMessageBox* prompt() const { return prompt_; }

private:
    void load();
    void save();

    UserDefaults& defaults_;
    QString trackedVersion_;
    QString askedVersion_;
    int useCount_ = 0;
    int eventCount_ = 0;
    QDateTime firstUseDate_;
    QDateTime reminderRequestDate_;
    QPointer<QMessageBox> prompt_;
};

} // namespace corvilux
