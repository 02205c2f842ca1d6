// The progress of a long operation as the user sees it: a dialog with a
// caption, an animation, a bar over a range and one line of text, and a
// Cancel button. Operations set it up once, step it with a line and end it;
// a step after the user pressed Cancel throws CUserException, which ends
// the operation. The application shows it with a window; tests record it.
// User-interface thread only.
#pragma once

#include <string>

#include "platform/win/WinTypes.h"

namespace configuiseam {

struct PROGRESS_DLG_PARAMS {
    LONG range = 0;
    UINT captionId = 0;
    UINT animationId = 0;
    int operationKind = 0; // kept for the one who formats the lines
    DWORD showDelayMs = 0;
    DWORD minimumDisplayMs = 0;
    UINT templateId = 0;
};

class IProgressDialog {
public:
    virtual ~IProgressDialog() = default;
    virtual void SetParams(const PROGRESS_DLG_PARAMS& params) = 0;
    virtual const PROGRESS_DLG_PARAMS& GetParams() const = 0;
    // Advances by delta and shows text; CUserException after a Cancel.
    virtual void Step(LONG delta, const std::string& text) = 0;
    virtual void Finish() = 0;
};

} // namespace configuiseam
