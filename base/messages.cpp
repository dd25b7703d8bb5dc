#include "base/messages.h"

#include <cstdarg>

#include "base/format.h"
#include "base/globals.h"
#include "formats/resource_ids.h"

using namespace win;

char messageBufferA[MESSAGE_BUFFER_SIZE];
char messageBufferB[MESSAGE_BUFFER_SIZE];

INT ReportFailure(HWND owner, UINT stringId) {
    LoadString(appInstance, IDS_UPDATE_FAILED, messageBufferB, MESSAGE_BUFFER_SIZE);
    LoadString(appInstance, stringId, messageBufferA, MESSAGE_BUFFER_SIZE);
    return MessageBox(owner, messageBufferA, messageBufferB, MB_ICONHAND);
}

INT ShowFormattedBox(HWND owner, UINT formatId, UINT captionId, unsigned flags, ...) {
    LoadString(appInstance, formatId, messageBufferA, MESSAGE_BUFFER_SIZE);
    va_list ap;
    va_start(ap, flags);
    FormatTextV(messageBufferB, MESSAGE_BUFFER_SIZE, messageBufferA, ap);
    va_end(ap);
    LoadString(appInstance, captionId, messageBufferA, MESSAGE_BUFFER_SIZE);
    return MessageBox(owner, messageBufferB, messageBufferA, UINT(flags));
}

INT ShowConfirmationBox(HWND owner) {
    LoadString(appInstance, IDS_INSERT_MASTER, messageBufferA, MESSAGE_BUFFER_SIZE);
    LoadString(appInstance, IDS_UPDATE_MASTER, messageBufferB, MESSAGE_BUFFER_SIZE);
    return MessageBox(owner, messageBufferA, messageBufferB, MB_OKCANCEL);
}
