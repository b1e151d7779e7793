// The message ids of the service's message table of this edition: the
// names of resources/navlix-s/messages.mc or resources/pelkar-s/messages.mc,
// generated from the table itself (tools/mcgen.py). The monitor edition's
// table names each message after its counterpart in the manager edition's,
// so the service's code names a message once and gets the number of its
// edition's table (MSG_SIMULATOR_IN_USE is 135 in one, 120 in the other).
// Messages of one edition only are named only where that edition builds.
//
// Service code includes this header; the tray program has its own table
// (common/tray_message_ids.h), and a translation unit sees one of the two.
#pragma once

#include "common/edition.h"

#ifdef KOVAN_TRAY_MESSAGE_IDS
#error "one program's message ids per translation unit: this is service code"
#endif
#define KOVAN_SERVICE_MESSAGE_IDS

#if KOVAN_MONITOR_EDITION
#include "pelkar_s_messages/pelkar_s_messages_ids.h"
namespace kovan {
using namespace message_ids::pelkar_s;
}  // namespace kovan
#else
#include "navlix_s_messages/navlix_s_messages_ids.h"
namespace kovan {
using namespace message_ids::navlix_s;
}  // namespace kovan
#endif
