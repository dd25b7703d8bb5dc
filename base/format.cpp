#include "base/format.h"

#include <cstdarg>

namespace {

struct Out {
    char* buffer;
    unsigned capacity;
    unsigned length = 0;
    bool cut = false;
    void Put(char c) {
        if (length + 1 < capacity)
            buffer[length++] = c;
        else
            cut = true;
    }
};

void PutPadded(Out* out, const char* text, unsigned n, unsigned width, bool left, char pad) {
    unsigned fill = width > n ? width - n : 0;
    if (!left)
        for (unsigned i = 0; i < fill; ++i) out->Put(pad);
    for (unsigned i = 0; i < n; ++i) out->Put(text[i]);
    if (left)
        for (unsigned i = 0; i < fill; ++i) out->Put(' ');
}

void Format(Out* out, const char* format, va_list ap) {
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            out->Put(*f);
            continue;
        }
        ++f;
        bool left = false, zero = false, isLong = false;
        for (; *f == '-' || *f == '0'; ++f) {
            if (*f == '-') left = true;
            if (*f == '0') zero = true;
        }
        unsigned width = 0;
        for (; *f >= '0' && *f <= '9'; ++f) width = width * 10 + unsigned(*f - '0');
        int precision = -1;
        if (*f == '.') {
            precision = 0;
            for (++f; *f >= '0' && *f <= '9'; ++f) precision = precision * 10 + (*f - '0');
        }
        if (*f == 'l') {
            isLong = true;
            ++f;
        }
        char digits[40];
        unsigned n = 0;
        switch (*f) {
            case 's': {
                const char* s = va_arg(ap, const char*);
                if (!s) s = "(null)";
                unsigned len = 0;
                while (s[len] && (precision < 0 || len < unsigned(precision))) ++len;
                PutPadded(out, s, len, width, left, ' ');
                break;
            }
            case 'c': {
                char c = char(va_arg(ap, int));
                PutPadded(out, &c, 1, width, left, ' ');
                break;
            }
            case 'u':
            case 'd':
            case 'i':
            case 'x':
            case 'X': {
                win::DWORD v = isLong ? va_arg(ap, win::DWORD) : win::DWORD(va_arg(ap, unsigned) & 0xFFFF);
                bool negative = false;
                if (*f == 'd' || *f == 'i') {
                    long long sv = isLong ? (long long)(int32_t)v : (long long)(int16_t)v;
                    negative = sv < 0;
                    v = win::DWORD(negative ? -sv : sv);
                }
                unsigned base = (*f == 'x' || *f == 'X') ? 16 : 10;
                const char* set = *f == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
                char rev[40];
                unsigned r = 0;
                do {
                    rev[r++] = set[v % base];
                    v /= base;
                } while (v);
                while (precision >= 0 && r < unsigned(precision) && r < sizeof rev) rev[r++] = '0';
                if (negative) digits[n++] = '-';
                while (r) digits[n++] = rev[--r];
                PutPadded(out, digits, n, width, left, zero && !left && precision < 0 ? '0' : ' ');
                break;
            }
            case '%': out->Put('%'); break;
            case 0: --f; break;
            default: out->Put(*f); break;
        }
    }
}

}  // namespace

unsigned FormatTextV(char* buffer, unsigned capacity, const char* format, va_list ap) {
    if (capacity == 0) return 0;
    Out out{buffer, capacity};
    Format(&out, format, ap);
    buffer[out.length] = 0;
    return out.length;
}

unsigned FormatText(char* buffer, unsigned capacity, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    unsigned n = FormatTextV(buffer, capacity, format, ap);
    va_end(ap);
    return n;
}

win::BOOL FormatFits(char* buffer, unsigned capacity, const char* format, ...) {
    if (capacity == 0) return 0;
    Out out{buffer, capacity};
    va_list ap;
    va_start(ap, format);
    Format(&out, format, ap);
    va_end(ap);
    buffer[out.length] = 0;
    return out.cut ? 0 : 1;
}
