// Every message box of the updater, built in the two shared buffers.
#pragma once

#include "platform/win16.h"

const unsigned MESSAGE_BUFFER_SIZE = 254;
extern char messageBufferA[MESSAGE_BUFFER_SIZE];
extern char messageBufferB[MESSAGE_BUFFER_SIZE];

// A failure box: "Update failed" and the text of stringId, with the stop sign.
win::INT ReportFailure(win::HWND owner, win::UINT stringId);
// A box whose text is formatted from the string formatId and the arguments.
// (flags is a full unsigned int: it comes last before the arguments.)
win::INT ShowFormattedBox(win::HWND owner, win::UINT formatId, win::UINT captionId, unsigned flags, ...);
// The master-diskette confirmation; the button that closed it.
win::INT ShowConfirmationBox(win::HWND owner);
