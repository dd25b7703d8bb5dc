// The decoded code: blocks of instructions, each kept by the code segment
// it was decoded for (its base, limit and default size: a context) and the
// offset it starts at, in a direct-mapped table.
#pragma once

#include "cpu/exec.h"

namespace cpu {

const int MAX_BLOCK = 32;  // instructions in a block (steps of the budget)
// A block runs on through direct jumps and calls and through a return to
// such a call, while the host bytes of its code stay within MAX_SPAN.
const uint32_t MAX_SPAN = 1024;
const int MAX_CALLS = 4;  // calls a block may be inside at once

// A block's key: the run that last found its bytes as decoded, its
// context, its offset; and a bit that no key looked for has, for a block
// cut short by the budget.
const uint64_t KEY_CUT = 1ull << 63;
const int KEY_RUN_SHIFT = 48, KEY_CONTEXT_SHIFT = 32;
const uint32_t KEY_RUNS = 0x7FFF, KEY_CONTEXTS = 0xFFFF;
const uint64_t KEY_PLACE = (uint64_t(KEY_CONTEXTS) << KEY_CONTEXT_SHIFT) | 0xFFFFFFFFull;  // context and offset

struct Block {
    uint64_t key;
    Insn* insns;       // size instructions, then one that ends the block
    const uint8_t* host;  // the lowest host byte of its code
    uint8_t* copy;  // the bytes it was decoded from, host to host + length
    uint32_t length;
    uint32_t count;  // its steps: its instructions and the jumps it ran through
    uint32_t size;
    bool cut;      // ended where the budget did, not by its code
    bool watched;  // in writable memory: a write may drop it
    bool live;
};

// The side of a Jcc its blocks follow, learnt as the code runs: a Jcc that
// leaves its block more often than it goes on in it (LEAVES times, against
// fewer than half as many) has its block decoded again to follow the side
// it left to, up to FLIPS times.
const int LEAVES = 64;
const int FLIPS = 3;
struct Side {
    uint64_t place;  // context and offset of the Jcc
    bool taken;      // its blocks go on at its target
    uint8_t flips;
};

struct CodeCache {
    static const int TABLE = 4096;
    static const int BLOCKS = 4096;
    static const int INSNS = 16384;
    static const int BYTES = 131072;
    static const int CONTEXTS = 8;

    struct Context {
        uint32_t base, hi;
        bool big;
        uint32_t id;  // 0: unused
    };

    Block* table[TABLE];
    Block none;  // what an empty slot points to: no key matches it
    uint32_t run;  // the current run, 1 to KEY_RUNS
    Context contexts[CONTEXTS];
    int nextContext;
    uint32_t lastId;
    int blockCount, insnCount, byteCount;
    Block blocks[BLOCKS];
    Insn insns[INSNS];
    uint8_t bytes[BYTES];
    Insn scratch[2];  // an instruction decoded where no block can hold it
    static const int SIDES = 256;
    Side sides[SIDES];

    static uint32_t Salt(uint32_t context) { return context * 0x61C88647u; }
    static uint32_t Slot(uint32_t salt, uint32_t offset) { return (offset + salt) & (TABLE - 1); }
};

CodeCache& Code(Cpu& c);
void DropAllCode(Cpu& c);

// The block at CS:EIP, at most max instructions long, found or decoded
// (the run loop's slow path); *count its instructions.
const Insn* FindBlock(Cpu& c, uint64_t max, uint32_t* count);
// A new run: a new stamp, the context of CS.
void BeginRun(Cpu& c);

// A Jcc that has left its block LEAVES times: its block follows the side it
// left to from now on if it went on in the block less than half as often.
void Retrace(Cpu& c, const Insn* jcc);

// Decodes one instruction at offset into i; false when its bytes do not all
// lie in the region r (it is then left undecoded). With r null, fetches
// from anywhere. A fault of the fetch or of the decoding becomes an
// instruction that raises it. *ends: the instruction ends a block;
// *length: the bytes looked at.
bool DecodeInsn(Cpu& c, uint32_t offset, const Cpu::Region* r, Insn& i, bool* ends, uint32_t* length);
// The instruction after the last of a block that no jump ends (it is cut
// short, or meets a region's end): it goes on at its start.
void EndBlock(Cpu& c, const Insn* i);

// The handlers of a near CALL and RET that a block runs through (the RET
// goes on in the block when it returns to the block's CALL, and leaves it
// otherwise), and of a JMP it runs through as its first instruction.
Exec CallInBlock(const Insn& call);
// A 32-bit RET in a block fused with the Jcc after it on cc, or null.
Exec ReturnFusedWithJcc(const Insn& ret, int cc);
Exec InvertedJcc(const Insn& jcc);  // the Jcc of the opposite condition
Exec UnturnedJcc(const Insn& jcc);  // the Jcc that does not count its sides
// The Jcc whose target is past the code segment's limit, which DecodeInsn
// gives it: the others check no limit as they run (a block's code segment
// has the limit it was decoded for), and only they fuse.
Exec JccPastLimit();
inline bool IsJcc(uint16_t op) { return (op >= 0x70 && op <= 0x7F) || (op >= 0x180 && op <= 0x18F); }
// A Jcc taken, as its handler takes it (for a fused one): its count, and
// the branch out of the block.
void JccLeaves(Cpu& c, const Insn* jcc);
// Fuses the flag-setting instruction i (or a RET the block runs through)
// with the Jcc after it in a block, when they are of a kind fused.cpp has
// (i's handler changes).
bool Fuse(Insn& i, const Insn& jcc);
// A 32-bit ALU instruction of registers whose flags next overwrites whole,
// next being of registers too (so that nothing between can fault or
// leave): i's handler computes no flags. False when they are not such.
bool DropFlags(Insn& i, const Insn& next);
Exec ReturnInBlock(const Insn& ret);
void JumpInBlock(Cpu& c, const Insn* i);

// A CALL the block runs through whose callee, up to its RET in the block,
// leaves ESP and memory alone (KeepsStack) is deferred: it writes its
// return address below the stack bytes already held back (imm2: those and
// its own) and leaves ESP as it is; its RET, which then must come back to
// it, is no instruction of the block (a step of the one before it), or
// for RET n one that adds n. Each instruction notes the bytes held back
// as it starts (deferred), which an exit from there takes off ESP
// (Settle): a branch out of the block, a fault, the rest of the block
// dropped. No block ends with bytes held back.
bool KeepsStack(const Insn& i);
Exec DeferredCall(const Insn& call);
Exec DeferredReturn(const Insn& ret);  // RET n
inline void Settle(Cpu& c, const Insn* i) {
    if (i->deferred) {
        uint32_t mask = c.seg[SS].offsetMask, esp = c.reg[ESP];
        c.reg[ESP] = (esp & ~mask) | ((esp - i->deferred) & mask);
    }
}

// A jump's end: the block at target runs next if it is decoded and
// checked and the budget holds it before the floor; otherwise EIP is target
// and the run loop takes over. (EIP is set only on the way back: while the
// blocks go on, nothing reads it.)
inline void Goto(Cpu& c, uint32_t target) {
    const Block* b = c.code_->table[CodeCache::Slot(c.slotSalt_, target)];
    if (b->key != (c.keyBase_ | target) || int64_t(c.budget_ - c.floor_) < int64_t(b->count)) {
        c.eip = target;
        return;
    }
    c.budget_ -= b->count;
    b->insns->exec(c, b->insns);
}

// Goto for the fixed target of instruction i (a relative jump, the end of
// a block), through the block it led to last time.
inline void GotoFixed(Cpu& c, const Insn* i, uint32_t target) {
    const Block* b = i->link;
    if (b->key != (c.keyBase_ | target)) {
        b = c.code_->table[CodeCache::Slot(c.slotSalt_, target)];
        i->link = b;
    }
    if (b->key != (c.keyBase_ | target) || int64_t(c.budget_ - c.floor_) < int64_t(b->count)) {
        c.eip = target;
        return;
    }
    c.budget_ -= b->count;
    b->insns->exec(c, b->insns);
}

// A near jump to a fixed target: checked against the code segment's limit.
inline void JumpTo(Cpu& c, const Insn* i, uint32_t target) {
    if (target > c.seg[CS].limit) RaiseAt(c, i, FaultKind::GP, target, 0);
    GotoFixed(c, i, target);
}

}  // namespace cpu
