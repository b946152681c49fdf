// Registration of screens.qrc: a static library's resources need Q_INIT_RESOURCE.
#include "screens/setup/ScreenResources.h"

#include <QtGlobal>
#include <mutex>

// Q_INIT_RESOURCE declares its function where it is used: in the global namespace here.
static void registerScreenResources() { Q_INIT_RESOURCE(screens); }

static std::once_flag screenResourcesRegistered;

void corvilux::initScreenResources() { std::call_once(screenResourcesRegistered, registerScreenResources); }
