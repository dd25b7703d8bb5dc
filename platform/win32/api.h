// The one place that includes windows.h. Its macros that share a name with
// a call or constant of win16.h are removed, so both can be used side by
// side: the real API as ::Name (with its A suffix where it has one), ours as
// win::Name.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef TRUE
#undef FALSE
#undef HFILE_ERROR
#undef OFS_MAXPATHNAME
#undef OF_READ
#undef OF_WRITE
#undef OF_SHARE_EXCLUSIVE
#undef OF_CREATE
#undef OF_EXIST
#undef SEM_FAILCRITICALERRORS
#undef MAKEINTRESOURCE
#undef IS_INTRESOURCE
#undef RT_RCDATA
#undef WM_CLOSE
#undef WM_INITDIALOG
#undef WM_COMMAND
#undef IDOK
#undef IDCANCEL
#undef MB_OK
#undef MB_OKCANCEL
#undef MB_ICONHAND
#undef SM_CXSCREEN
#undef SM_CYSCREEN
#undef SWP_NOSIZE
#undef SWP_NOZORDER
#undef IDC_ARROW
#undef IDC_WAIT
#undef GetSystemDirectory
#undef GetModuleFileName
#undef FindResource
#undef LoadString
#undef MessageBox
#undef DialogBox
#undef SendMessage
#undef GetDlgItemText
#undef SetDlgItemText
#undef LoadCursor

#include "platform/win16.h"

namespace win32 {

// A Win32 error code as DOS gives it (most of DOS's codes are Win32's too).
win::WORD DosError(DWORD error);

}  // namespace win32
