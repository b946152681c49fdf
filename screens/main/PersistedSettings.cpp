// The main screen's persisted settings: read once while the screen is built, written
// when the application terminates.
#include <QApplication>

#include <cmath>
#include <limits>

#include "common/Log.h"
#include "platform/UserDefaults.h"
#include "receiver/Adjustments.h"
#include "screens/Controls.h"
#include "screens/main/ViewController.h"

namespace corvilux {
namespace {

// A stored float as a 32-bit offset, truncated toward zero; a value beyond the 32-bit
// range (or not a number, from a hand-edited file) is limited instead of overflowing.
int32_t truncatedOffset(float stored) {
    if (std::isnan(stored)) return 0;
    if (stored >= 2147483520.0f) return std::numeric_limits<int32_t>::max();
    if (stored <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(stored);
}

} // namespace

void ViewController::loadDefaults() {
    UserDefaults& d = *environment_.defaults;
    SSTVEngine& e = *engine_;

    e.autoType.store(!d.boolForKey(QStringLiteral("autoTypeControl")));
    if (autoTypeControl) autoTypeControl->setOn(e.autoType.load());
    e.autoStart.store(!d.boolForKey(QStringLiteral("autoControl")));
    if (autoControl) autoControl->setOn(e.autoStart.load());
    e.autoSave.store(d.boolForKey(QStringLiteral("autoSaveControl")));
    if (autoSaveControl) autoSaveControl->setOn(e.autoSave.load());
    e.saveToPhotos.store(d.boolForKey(QStringLiteral("saveToPhotos")));
    if (saveToPhotosControl) saveToPhotosControl->setOn(e.saveToPhotos.load());

    e.sstvOffset.store(truncatedOffset(d.floatForKey(QStringLiteral("sstvPhaseSlider"))));

    if (sstvSkewSlider) {
        sstvSkewSlider->setValue(d.floatForKey(QStringLiteral("sstvSkewSlider")));
        e.sstvSkew.store(skewFromSlider(sstvSkewSlider->value()));
    }
    sstvLog("sstvSkew %g", e.sstvSkew.load());

    if (sstvPhaseSlider) sstvPhaseSlider->setValue(static_cast<float>(e.sstvOffset.load()));

    const int stored = d.integerForKey(QStringLiteral("visCode"));
    e.visCode.store(stored >= 1 && stored <= 255 ? stored : kDefaultVISCode);

    if (!registeredForTermination_) {
        registeredForTermination_ = true;
        connect(qApp, &QCoreApplication::aboutToQuit, this, &ViewController::applicationWillTerminate);
    }
}

void ViewController::saveDefaults() {
    UserDefaults& d = *environment_.defaults;
    const SSTVEngine& e = *engine_;
    d.setInteger(QStringLiteral("visCode"), e.visCode.load());
    d.setFloat(QStringLiteral("sstvPhaseSlider"), static_cast<float>(e.sstvOffset.load()));
    d.setFloat(QStringLiteral("sstvSkewSlider"), sstvSkewSlider ? sstvSkewSlider->value() : 0.0f);
    d.setBool(QStringLiteral("autoTypeControl"), !e.autoType.load());
    d.setBool(QStringLiteral("autoControl"), !e.autoStart.load());
    d.setBool(QStringLiteral("autoSaveControl"), e.autoSave.load());
    d.setBool(QStringLiteral("saveToPhotos"), e.saveToPhotos.load());
    d.synchronize();
}

} // namespace corvilux
