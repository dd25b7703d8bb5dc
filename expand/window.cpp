// expand/: the expansion window, its two descriptors and the call into the
// borrowed routine (window.h). It may include base/, platform/win16.h and
// formats/.
//
// The expansion window and its two descriptors.
#include "expand/window.h"

using namespace win;

BYTE ExpansionWindow[EXPANSION_WINDOW_SIZE];
UINT codeSelector = 0;
UINT dataSelector = 0;

BOOL PrepareExpansionWindow() {
    UINT dataSegment = GetDataSegment();
    codeSelector = AllocSelector(dataSegment);
    dataSelector = AllocSelector(dataSegment);
    if (codeSelector == 0 || dataSelector == 0) {
        if (codeSelector != 0) FreeSelector(codeSelector);
        if (dataSelector != 0) FreeSelector(dataSelector);
        codeSelector = 0;
        dataSelector = 0;
        return 0;
    }
    PrestoChangoSelector(dataSelector, codeSelector);

    DWORD window = GetSelectorBase(dataSegment) + PlaceInDataSegment(ExpansionWindow, EXPANSION_WINDOW_SIZE);
    SetSelectorBase(codeSelector, window + ROUTINE_AREA_OFFSET);
    SetSelectorLimit(codeSelector, CODE_LIMIT);
    SelectorAccessRights(codeSelector, 1, SelectorAccessRights(codeSelector, 0, 0) | DEFAULT_SIZE_BIT);

    SetSelectorBase(dataSelector, window);
    SetSelectorLimit(dataSelector, DATA_LIMIT);
    SelectorAccessRights(dataSelector, 1, SelectorAccessRights(dataSelector, 0, 0) | DEFAULT_SIZE_BIT);
    return 1;
}

void ReleaseExpansionWindow() {
    if (codeSelector != 0) {
        FreeSelector(codeSelector);
        codeSelector = 0;
    }
    if (dataSelector != 0) {
        FreeSelector(dataSelector);
        dataSelector = 0;
    }
}

BOOL CallExpansionRoutine(UINT code, UINT data, WORD inOffset, WORD outOffset, DWORD count) {
    return CallFar32(code, data, inOffset, outOffset, count);
}
