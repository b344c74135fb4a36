// Everything the operating system answers for the rest of the service, in
// one include: mode detection and folders, the event reporter, standard
// streams and stop signals, service-manager notifications, system facts and
// service installation, the stored device identifier. Each group lives in
// its own header; this one only gathers them. The Linux forms are in posix/.
#pragma once

#include "platform/device_id_store.h"
#include "platform/event_reporter.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/service_manager.h"
#include "platform/system_info.h"
#include "platform/threads.h"
