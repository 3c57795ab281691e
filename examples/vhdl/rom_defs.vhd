-- What a package that srec_cat -VHdl 2 NAME writes needs beside it: the
-- array of the ROM, ROWS words of 16 bits, and how a word is made of the
-- unsigned number srec_cat writes for it. The run script writes one copy
-- for each ROM, with NAME and ROWS replaced.
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;

package NAME_defs_pack is
  type NAME_rom_array is array (0 to ROWS - 1) of signed(15 downto 0);
  constant NAME_dont_care : signed(15 downto 0) := (others => '-');
  function NAME_entry (v : natural) return signed;
end package;

package body NAME_defs_pack is
  function NAME_entry (v : natural) return signed is
  begin
    return signed(to_unsigned(v, 16));
  end function;
end package body;
