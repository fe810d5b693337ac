/*
 * Test images on QEMU's mps2-an505: the 4 MiB SSRAM1 at its secure alias
 * 0x10000000, where the board's reset vector table is (QEMU's -kernel loads the
 * ELF there). The same section layout as the STM32U5 image. The board has no
 * backup SRAM; __bkp_start__ points at SSRAM2, which nothing here uses.
 */
MEMORY
{
  SRAM (rwx)   : ORIGIN = 0x10000000, LENGTH = 4M
  BKPSRAM (rw) : ORIGIN = 0x38000000, LENGTH = 2K
}

INCLUDE corvid_image_layout.ld
