// Counting uses of a version and asking once for a rating.
#include "app/RatingPrompt.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "common/Log.h"
#include "platform/UserDefaults.h"

namespace corvilux {
namespace {

const QString kPrefix = QStringLiteral("RatingPrompt/");

QString key(const char* name) { return kPrefix + QLatin1String(name); }

QDateTime dateFromSetting(const QString& text) {
    return text.isEmpty() ? QDateTime() : QDateTime::fromString(text, Qt::ISODateWithMs);
}

QByteArray dateText(const QDateTime& d) {
    return d.isValid() ? d.toString(Qt::ISODate).toLatin1() : QByteArrayLiteral("(none)");
}

} // namespace

RatingPrompt::RatingPrompt(UserDefaults& defaults, QObject* parent) : QObject(parent), defaults_(defaults) { load(); }

void RatingPrompt::load() {
    trackedVersion_ = defaults_.stringForKey(key("version"));
    askedVersion_ = defaults_.stringForKey(key("askedVersion"));
    useCount_ = defaults_.integerForKey(key("useCount"));
    eventCount_ = defaults_.integerForKey(key("eventCount"));
    firstUseDate_ = dateFromSetting(defaults_.stringForKey(key("firstUseDate")));
    reminderRequestDate_ = dateFromSetting(defaults_.stringForKey(key("reminderRequestDate")));
}

void RatingPrompt::save() {
    defaults_.setString(key("version"), trackedVersion_);
    defaults_.setString(key("askedVersion"), askedVersion_);
    defaults_.setInteger(key("useCount"), useCount_);
    defaults_.setInteger(key("eventCount"), eventCount_);
    defaults_.setString(key("firstUseDate"), firstUseDate_.isValid() ? firstUseDate_.toString(Qt::ISODateWithMs) : QString());
    defaults_.setString(key("reminderRequestDate"),
                        reminderRequestDate_.isValid() ? reminderRequestDate_.toString(Qt::ISODateWithMs) : QString());
    defaults_.synchronize();
}

void RatingPrompt::appLaunched(const QString& version, const QDateTime& now) {
    if (trackedVersion_ != version) {
        if (trackedVersion_.isEmpty() || promptAgainForEachNewVersion) {
            useCount_ = 0;
            eventCount_ = 0;
            firstUseDate_ = now;
            reminderRequestDate_ = QDateTime();
        }
        trackedVersion_ = version;
    }
    if (!firstUseDate_.isValid()) firstUseDate_ = now;
    ++useCount_;
    save();
}

void RatingPrompt::userDidSignificantEvent() {
    ++eventCount_;
    save();
}

double RatingPrompt::usesPerWeek(const QDateTime& now) const {
    if (!firstUseDate_.isValid()) return 0;
    const double weeks = double(firstUseDate_.secsTo(now)) / (7 * 86400.0);
    return weeks > 0 ? useCount_ / weeks : double(useCount_);
}

bool RatingPrompt::shouldPrompt(const QDateTime& now) const {
    if (trackedVersion_.isEmpty() || askedVersion_ == trackedVersion_) return false;
    if (useCount_ < usesUntilPrompt || eventCount_ < significantEventsUntilPrompt) return false;
    if (!firstUseDate_.isValid() || double(firstUseDate_.secsTo(now)) < daysUntilPrompt * 86400.0) return false;
    if (usesPerWeekForPrompt > 0 && usesPerWeek(now) < usesPerWeekForPrompt) return false;
    return true;
}

void RatingPrompt::logValues(const QDateTime& now) const {
    sstvLog("usesUntilPrompt %d", usesUntilPrompt);
    sstvLog("significantEventsUntilPrompt %d", significantEventsUntilPrompt);
    sstvLog("daysUntilPrompt %g", daysUntilPrompt);
    sstvLog("usesPerWeekForPrompt %g", usesPerWeekForPrompt);
    sstvLog("remindPeriod %g", remindPeriod);
    sstvLog("useCount %d", useCount_);
    sstvLog("eventCount %d", eventCount_);
    sstvLog("usesPerWeek %g", usesPerWeek(now));
    sstvLog("firstUseDate %s", dateText(firstUseDate_).constData());
    sstvLog("lastReminded %s", dateText(reminderRequestDate_).constData());
}

void RatingPrompt::showPrompt(QWidget* parent, const QString& reviewAddress) {
    if (prompt_) return;
    askedVersion_ = trackedVersion_;
    save();
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Rate Corvilux"));
    box->setText(QStringLiteral("If you enjoy Corvilux, would you rate it? It will not ask again for this version."));
    QPushButton* rate = box->addButton(QStringLiteral("Rate Corvilux"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("No, Thanks"), QMessageBox::RejectRole);
    connect(box, &QMessageBox::buttonClicked, this, [rate, reviewAddress](QAbstractButton* b) {
        if (b == rate) QDesktopServices::openUrl(QUrl(reviewAddress));
    });
    prompt_ = box;
    box->open();
}

} // namespace corvilux
