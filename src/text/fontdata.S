/* The three fallback fonts, Liberation Sans, Serif and Mono Regular 1.07.4
 * (licence in LICENSE.liberation), embedded as constant data. */
    .section .rodata
    .balign 16
    .globl g_fontdata_0, g_fontdata_1, g_fontdata_2
    .hidden g_fontdata_0, g_fontdata_1, g_fontdata_2
g_fontdata_0:
    .incbin "LiberationSans-Regular.ttf"
    .balign 16
g_fontdata_1:
    .incbin "LiberationSerif-Regular.ttf"
    .balign 16
g_fontdata_2:
    .incbin "LiberationMono-Regular.ttf"
    .section .note.GNU-stack,"",@progbits
