// String-table numbers of the navlix-s service, shared by its resource
// script and the mail code that loads them.
#pragma once

#define IDS_MAIL_SUBJECT 22  // the notification mail's subject
#define IDS_MAIL_HEADING 23  // the first line of its body
