; The reference expansion routine: expands one chunk into a 4,096-byte block.
;
; Entry: DS:ESI the chunk, ECX its length, ES:EDI the 4,096-byte output.
; A chunk of 4,096 bytes is stored as is; one of 4 to 4,095 bytes is an LZ77
; stream: 32-bit big-endian words of flag bits, loaded whenever the bits run
; out, interleaved with literal and offset bytes in the order they are read.
;
;   0 byte                      literal
;   10 gamma(hi+1) byte lo ...  match, offset ((hi << 8) | lo) + 1,
;      gamma(len-1)             length len (2 or more); the last offset
;                               becomes the previous one
;   11 gamma(len)               match of length len: after a literal at the
;                               last offset; after a match at the previous
;                               offset, which then swaps with the last
;
; gamma(n) is an interlaced Elias gamma code: per bit of n below its top bit
; a 0 then the bit, then a closing 1. Both offsets start at 1. The block ends
; after 4,096 bytes. Anything shorter than 4 bytes, or a stream that runs
; past its end, leaves the rest of the block zero. No write leaves the 4,096
; bytes, no read leaves the window.
;
; The work area (EDX, from WORK) holds the input's end, the output's end and
; the previous offset.

        bits 32

WORK    equ 0xF3F3F301
IN_END  equ 0
OUT_END equ 4
PREV    equ 8

routine:
        pushad
        cld
        cmp ecx, 4
        mov edx, WORK
        lea eax, [edi+4096]
        mov [edx+OUT_END], eax
        jb fill
        cmp ecx, 4096
        jae .stored
        lea eax, [esi+ecx]
        mov [edx+IN_END], eax
        xor ebx, ebx                    ; no bits yet
        mov ebp, 1                      ; the last offset
        mov [edx+PREV], ebp             ; the previous offset

; After a literal (and at the start): 11 repeats the last offset.
.next:  cmp edi, [edx+OUT_END]
        jae done
        cmp esi, [edx+IN_END]
        ja fill                         ; ran past the input
        call getbit
        jc .match
.literal:
        movsb
        jmp .next
.match: call getbit
        jc .last
.new:   call gamma                      ; hi + 1
        dec ecx
        shl ecx, 8
        mov cl, [esi]
        inc esi
        and ecx, 0xFFF
        inc ecx
        mov [edx+PREV], ebp
        mov ebp, ecx
        call gamma                      ; len - 1
        inc ecx
        jmp .copy
.previous:
        xchg ebp, [edx+PREV]
.last:  call gamma                      ; len

.copy:  mov eax, [edx+OUT_END]          ; at most the rest of the block
        sub eax, edi
        cmp ecx, eax
        jbe .inside
        mov ecx, eax
.inside:
        push esi
        mov esi, edi
        sub esi, ebp
        rep movsb
        pop esi

; After a match: 11 repeats the previous offset.
        cmp edi, [edx+OUT_END]
        jae done
        cmp esi, [edx+IN_END]
        ja fill
        call getbit
        jnc .literal
        call getbit
        jnc .new
        jmp .previous

.stored:
        mov ecx, 1024
        rep movsd
        jmp done

; gamma: ECX = the next gamma code; stops growing at 0x2000.
gamma:  mov ecx, 1
.more:  call getbit
        jc .end
        call getbit
        adc ecx, ecx
        cmp ecx, 0x2000
        jb .more
.end:   ret

; getbit: CF = the next flag bit. EBX holds the bits left, then a marker 1.
getbit: add ebx, ebx
        jnz .have
        mov eax, [esi]
        add esi, 4
        call helper
        bswap eax
        stc
        adc eax, eax
        mov ebx, eax
.have:  ret

fill:   mov ecx, [edx+OUT_END]
        sub ecx, edi
        xor eax, eax
        rep stosb
done:   popad
        ret

        times 1024 - ($ - routine) int3

; The driver's byte-order helper, outside the routine's 1,024 bytes.
        times 64 int3
helper: ret
