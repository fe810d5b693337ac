/*
 * Section layout shared by the images of this core (the STM32U5 image and the
 * QEMU board): everything in the memory region SRAM, the vector table first,
 * the heap from the end of the image to 1 KiB below the top of SRAM, and
 * __bkp_start__ at the start of BKPSRAM. The including script gives MEMORY.
 */
ENTRY(Reset_Handler)

_estack = ORIGIN(SRAM) + LENGTH(SRAM);
__main_stack_size__ = 1024;

SECTIONS
{
  /* VTOR needs the table aligned to its size rounded up to a power of two. */
  .isr_vector ORIGIN(SRAM) :
  {
    KEEP(*(.isr_vector))
  } > SRAM

  .text :
  {
    . = ALIGN(4);
    *(.text .text.*)
    *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx)
    KEEP(*(.init))
    KEEP(*(.fini))
    . = ALIGN(4);
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > SRAM

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > SRAM
  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > SRAM

  .preinit_array :
  {
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array*))
    PROVIDE_HIDDEN(__preinit_array_end = .);
  } > SRAM
  .init_array :
  {
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array*))
    PROVIDE_HIDDEN(__init_array_end = .);
  } > SRAM
  .fini_array :
  {
    PROVIDE_HIDDEN(__fini_array_start = .);
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array*))
    PROVIDE_HIDDEN(__fini_array_end = .);
  } > SRAM

  .data : ALIGN(4)
  {
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > SRAM
  _sidata = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    _sbss = .;
    __bss_start__ = _sbss;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
    __bss_end__ = _ebss;
  } > SRAM

  __heap_start__ = ALIGN(_ebss, 8);
  __heap_end__ = _estack - __main_stack_size__;
  end = __heap_start__;
  _end = end;

  __bkp_start__ = ORIGIN(BKPSRAM);

  /DISCARD/ : { *(.ARM.attributes.discard) }
  .ARM.attributes 0 : { *(.ARM.attributes) }
}
