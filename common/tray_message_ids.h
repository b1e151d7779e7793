// The message ids of the tray program's message table of this edition: the
// names of resources/navlix-u/messages.mc, generated from the table itself
// (tools/mcgen.py), for every floor of the tray programs alike.
//
// The monitor edition's tray program has a table of its own with other
// numbers for the same texts (its id 127 is "Degrading", 128 here). Its
// table names each message after its counterpart here, which is the whole
// mapping: the names below then stand for that table's numbers, and code
// that names a message without a counterpart there does not build for that
// edition. Adding that table is its .mc file with those names, a
// kovan_message_table(... COUNTERPARTS navlix-u/messages.mc) and its
// tray_messages-pelkar target (resources/CMakeLists.txt); no call site
// changes.
//
// Tray code includes this header; the service has its own table
// (common/service_message_ids.h), and a translation unit sees one of the two.
#pragma once

#include "common/edition.h"

#ifdef KOVAN_SERVICE_MESSAGE_IDS
#error "one program's message ids per translation unit: this is tray code"
#endif
#define KOVAN_TRAY_MESSAGE_IDS

#if KOVAN_MONITOR_EDITION
#include "pelkar_u_messages/pelkar_u_messages_ids.h"
namespace kovan {
using namespace message_ids::pelkar_u;
// The table as data, for the portable formatter.
inline const MessageTable& TrayMessageTable() { return pelkar_u_messages(); }
}  // namespace kovan
#else
#include "navlix_u_messages/navlix_u_messages_ids.h"
namespace kovan {
using namespace message_ids::navlix_u;
// The table as data, for the portable formatter.
inline const MessageTable& TrayMessageTable() { return navlix_u_messages(); }
}  // namespace kovan
#endif
