// Blocks: decoded once, found by context and offset, checked against their
// bytes once per run, dropped when the code writes into them.
#include "cpu/blocks.h"

namespace cpu {

namespace {

// What a dropped block's instructions become: the block ends at the first
// of them not yet run, and the run loop gives back the budget the rest took.
void StaleExit(Cpu& c, const Insn* i) {
    c.eip = i->start;
    c.attention_ |= Cpu::STALE;
}

void Reset(CodeCache& cc) {
    cc.none.key = ~0ull;
    for (Block*& b : cc.table) b = &cc.none;
    cc.blockCount = cc.insnCount = cc.byteCount = 0;
}

void Kill(CodeCache& cc, Block* b) {
    b->live = false;
    uint64_t key = b->key;
    b->key = ~0ull;  // no link finds it either
    uint32_t slot = CodeCache::Slot(CodeCache::Salt(uint32_t(key >> KEY_CONTEXT_SHIFT) & KEY_CONTEXTS), uint32_t(key));
    if (cc.table[slot] == b) cc.table[slot] = &cc.none;
    for (uint32_t k = 0; k <= b->count; k++) b->insns[k].exec = StaleExit;
}

void Rewatch(Cpu& c, CodeCache& cc) {
    c.codeLo_ = UINTPTR_MAX;
    c.codeHi_ = 0;
    for (int k = 0; k < cc.blockCount; k++) {
        const Block& b = cc.blocks[k];
        if (!b.live || !b.watched) continue;
        uintptr_t lo = reinterpret_cast<uintptr_t>(b.host);
        if (lo < c.codeLo_) c.codeLo_ = lo;
        if (lo + b.length > c.codeHi_) c.codeHi_ = lo + b.length;
    }
}

bool Unchanged(const Block& b) { return std::memcmp(b.host, b.copy, b.length) == 0; }

// An instruction no block holds (its bytes span regions, or its first byte
// is not mapped), decoded afresh each time it runs.
const Insn* Scratch(Cpu& c, CodeCache& cc, uint32_t* count) {
    Insn& i = cc.scratch[0];
    bool ends;
    uint32_t length;
    DecodeInsn(c, c.eip, nullptr, i, &ends, &length);
    Insn& end = cc.scratch[1];
    end = i;
    end.exec = EndBlock;
    end.start = i.next;
    end.left = 0;
    i.left = 1;
    i.link = end.link = &cc.none;
    *count = 1;
    return &i;
}

// Decodes the block at CS:EIP, at most max instructions long.
const Insn* DecodeBlock(Cpu& c, CodeCache& cc, uint64_t max, uint32_t* count) {
    const Segment& cs = c.seg[CS];
    uint32_t start = c.eip;
    uint32_t linear = cs.base + start;
    const Cpu::Region* r = c.FindRegion(linear, 1);
    if (!r || !(r->perms & MAP_READ)) return Scratch(c, cc, count);
    if (cc.blockCount == CodeCache::BLOCKS || cc.insnCount + MAX_BLOCK + 1 > CodeCache::INSNS ||
        cc.byteCount + MAX_BLOCK * 16 > CodeCache::BYTES) {
        Reset(cc);
        Rewatch(c, cc);
    }
    Block& b = cc.blocks[cc.blockCount];
    b.insns = &cc.insns[cc.insnCount];
    uint32_t n = 0, bytes = 0, offset = start;
    bool ended = false;
    uint64_t limit = max < uint64_t(MAX_BLOCK) ? max : uint64_t(MAX_BLOCK);
    while (n < limit) {
        Insn& i = b.insns[n];
        bool ends;
        uint32_t length;
        if (!DecodeInsn(c, offset, r, i, &ends, &length)) {
            if (n == 0) return Scratch(c, cc, count);
            break;  // the next instruction spans regions: a block of its own
        }
        bytes += length;
        n++;
        if (ends) {
            ended = true;
            break;
        }
        // The next one must follow in the same region (16-bit code wraps).
        uint32_t next = cs.base + i.next;
        if (next != linear + bytes || next - r->linear >= r->size) {
            ended = true;
            break;
        }
        offset = i.next;
    }
    Insn& end = b.insns[n];
    end = b.insns[n - 1];
    end.exec = EndBlock;
    end.start = b.insns[n - 1].next;
    for (uint32_t k = 0; k <= n; k++) {
        b.insns[k].left = uint8_t(n - k);
        b.insns[k].link = &cc.none;
    }

    b.cut = !ended && n < uint64_t(MAX_BLOCK);
    b.key = (c.keyBase_ | start) | (b.cut ? KEY_CUT : 0);
    b.host = r->host + (linear - r->linear);
    b.copy = &cc.bytes[cc.byteCount];
    b.length = bytes;
    std::memcpy(b.copy, b.host, bytes);
    b.count = n;
    b.watched = (r->perms & MAP_WRITE) != 0;
    b.live = true;
    cc.blockCount++;
    cc.insnCount += int(n + 1);
    cc.byteCount += int(bytes);
    uint32_t slot = CodeCache::Slot(c.slotSalt_, start);
    if (cc.table[slot] != &cc.none) Kill(cc, cc.table[slot]);  // its storage stays until the next reset
    cc.table[slot] = &b;
    if (b.watched) {
        uintptr_t lo = reinterpret_cast<uintptr_t>(b.host);
        if (lo < c.codeLo_) c.codeLo_ = lo;
        if (lo + bytes > c.codeHi_) c.codeHi_ = lo + bytes;
    }
    *count = n;
    return b.insns;
}

}  // namespace

CodeCache& Code(Cpu& c) {
    if (!c.code_) {
        c.code_ = new CodeCache;
        CodeCache& cc = *c.code_;
        Reset(cc);
        cc.run = 1;
        cc.nextContext = 0;
        cc.lastId = 0;
        for (auto& x : cc.contexts) x.id = 0;
    }
    return *c.code_;
}

void DropAllCode(Cpu& c) {
    if (!c.code_) return;
    Reset(*c.code_);
    Rewatch(c, *c.code_);
}

void BeginRun(Cpu& c) {
    CodeCache& cc = Code(c);
    if (cc.run == KEY_RUNS) {  // the stamps start again: no block may keep an old one
        DropAllCode(c);
        cc.run = 0;
    }
    cc.run++;
    c.SelectCode();
}

// Before the first run there are no blocks, and the run selects again.
void Cpu::SelectCode() {
    if (!code_) return;
    CodeCache& cc = *code_;
    const Segment& s = seg[CS];
    uint32_t id = 0;
    for (const CodeCache::Context& x : cc.contexts)
        if (x.id && x.base == s.base && x.hi == s.hi && x.big == s.big) id = x.id;
    if (!id) {
        if (cc.lastId == KEY_CONTEXTS) {  // the ids start again: no block may keep an old one
            DropAllCode(*this);
            for (auto& x : cc.contexts) x.id = 0;
            cc.lastId = 0;
        }
        CodeCache::Context& x = cc.contexts[cc.nextContext];
        cc.nextContext = (cc.nextContext + 1) % CodeCache::CONTEXTS;
        x = CodeCache::Context{s.base, s.hi, s.big, ++cc.lastId};
        id = x.id;
    }
    context_ = id;
    slotSalt_ = CodeCache::Salt(id);
    keyBase_ = uint64_t(cc.run) << KEY_RUN_SHIFT | uint64_t(id) << KEY_CONTEXT_SHIFT;
}

void Cpu::CodeWritten(uintptr_t host, uint32_t size) {
    CodeCache& cc = *code_;
    bool any = false;
    for (int k = 0; k < cc.blockCount; k++) {
        Block& b = cc.blocks[k];
        uintptr_t lo = reinterpret_cast<uintptr_t>(b.host);
        if (b.live && b.watched && host < lo + b.length && host + size > lo) {
            Kill(cc, &b);
            any = true;
        }
    }
    if (any) Rewatch(*this, cc);
}

const Insn* FindBlock(Cpu& c, uint64_t max, uint32_t* count) {
    CodeCache& cc = *c.code_;
    Block* b = cc.table[CodeCache::Slot(c.slotSalt_, c.eip)];
    if ((b->key & KEY_PLACE) == ((c.keyBase_ | c.eip) & KEY_PLACE)) {
        bool checked = ((b->key ^ c.keyBase_) & ~KEY_PLACE & ~KEY_CUT) == 0;
        if (checked || Unchanged(*b)) {
            b->key = (c.keyBase_ | c.eip) | (b->key & KEY_CUT);
            if (b->count <= max && (!b->cut || b->count == max)) {
                *count = b->count;
                return b->insns;
            }
        }
        Kill(cc, b);
        Rewatch(c, cc);
    }
    return DecodeBlock(c, cc, max, count);
}

void EndBlock(Cpu& c, const Insn* i) { GotoFixed(c, i, i->start); }

Cpu::~Cpu() { delete code_; }

}  // namespace cpu
