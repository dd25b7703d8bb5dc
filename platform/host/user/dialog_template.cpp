// Reads a DLGTEMPLATE as GNU windres writes it: style, extended style, item
// count, x, y, cx, cy, menu, class, caption, and with DS_SETFONT the point
// size and face; then the items, each DWORD-aligned: style, extended style,
// x, y, cx, cy, id, class (0xFFFF + atom: 0x80 button, 0x82 static, or a
// name), text, and the count of extra bytes.
#include "platform/host/user/dialog_template.h"

#include <cctype>

#include "formats/bytes.h"
#include "platform/host/base/text.h"

namespace host {
namespace {

const uint32_t kDsSetFont = 0x40;

struct Reader {
    const uint8_t* p;
    const uint8_t* begin;
    const uint8_t* end;
    bool ok = true;

    uint16_t U16() {
        if (end - p < 2) {
            ok = false;
            return 0;
        }
        uint16_t v = bytes::Get16(p);
        p += 2;
        return v;
    }
    uint32_t U32() {
        uint32_t lo = U16();
        return lo | (uint32_t(U16()) << 16);
    }
    // A string or an ordinal; for an ordinal, *ordinal gets it and text is empty.
    std::string SzOrOrd(int* ordinal) {
        *ordinal = -1;
        uint16_t first = U16();
        if (first == 0xFFFF) {
            *ordinal = U16();
            return "";
        }
        std::string s;
        for (uint16_t c = first; ok && c != 0; c = U16()) s.push_back(c < 0x100 ? char(c) : '?');
        return s;
    }
    void AlignDword() {
        size_t off = size_t(p - begin);
        size_t pad = (4 - off % 4) % 4;
        if (size_t(end - p) < pad) {
            ok = false;
            return;
        }
        p += pad;
    }
};

}  // namespace

std::unique_ptr<Window> CreateFromTemplate(const uint8_t* data, uint32_t size, std::string* error) {
    Reader r{data, data, data + size};
    std::unique_ptr<Window> dlg(new Window);
    dlg->kind = WindowKind::Dialog;
    dlg->style = r.U32();
    r.U32();  // extended style
    unsigned count = r.U16();
    int x = int16_t(r.U16()), y = int16_t(r.U16()), cx = int16_t(r.U16()), cy = int16_t(r.U16());
    int ord;
    r.SzOrOrd(&ord);  // menu: none used
    r.SzOrOrd(&ord);  // class: the dialog class
    dlg->caption = r.SzOrOrd(&ord);
    if (dlg->style & kDsSetFont) {
        r.U16();
        r.SzOrOrd(&ord);
    }
    if (!r.ok || cx < 0 || cy < 0) {
        *error = "dialog template cut short";
        return nullptr;
    }
    dlg->rect.left = win::INT(x * kDuX);
    dlg->rect.top = win::INT(y * kDuY);
    dlg->rect.right = win::INT(dlg->rect.left + kFrameX + cx * kDuX + kFrameX);
    dlg->rect.bottom = win::INT(dlg->rect.top + kCaptionY + cy * kDuY + kFrameBottom);
    dlg->visible = false;
    int originX = dlg->rect.left + kFrameX, originY = dlg->rect.top + kCaptionY;

    for (unsigned i = 0; i < count; ++i) {
        r.AlignDword();
        std::unique_ptr<Window> c(new Window);
        c->style = r.U32();
        r.U32();
        int ix = int16_t(r.U16()), iy = int16_t(r.U16()), icx = int16_t(r.U16()), icy = int16_t(r.U16());
        c->id = int16_t(r.U16());
        std::string cls = Upper(r.SzOrOrd(&ord));
        if (ord == 0x80 || cls == "BUTTON")
            c->kind = WindowKind::Button;
        else if (ord == 0x82 || cls == "STATIC")
            c->kind = WindowKind::Static;
        else {
            *error = "dialog template has a control of an unknown class";
            return nullptr;
        }
        c->text = r.SzOrOrd(&ord);
        unsigned extra = r.U16();
        if (size_t(r.end - r.p) < extra) r.ok = false;
        if (!r.ok) {
            *error = "dialog template cut short in control " + std::to_string(i + 1);
            return nullptr;
        }
        r.p += extra;
        c->enabled = !(c->style & kWsDisabled);
        c->visible = (c->style & kWsVisible) != 0;
        c->rect.left = win::INT(originX + ix * kDuX);
        c->rect.top = win::INT(originY + iy * kDuY);
        c->rect.right = win::INT(c->rect.left + icx * kDuX);
        c->rect.bottom = win::INT(c->rect.top + icy * kDuY);
        c->parent = dlg.get();
        dlg->children.push_back(std::move(c));
    }
    return dlg;
}

}  // namespace host
