/* Gathers the writable data of the firmware tree linked into a native program (the
   module's own objects and its library units) into one section between two symbols,
   so that the board can take a snapshot of it when the module is first loaded and
   restore it at each load after: a native driver then starts every boot with all of its
   globals as linked, as a driver image loaded anew does. Everything else of the
   program keeps its place. */
SECTIONS
{
  module_data : {
    __module_data_start = .;
    *Library/*:*(.data .data.* .bss .bss.* COMMON)
    Platform/*(.data .data.* .bss .bss.* COMMON)
    __module_data_end = .;
  }
}
INSERT AFTER .data;
