-- The Verilog interpolator's twin in VHDL: cubic Catmull-Rom between p1
-- and p2 at the fraction row / N,
--
--     y = (seg1(row) * p0 + seg2(row) * p1 + seg3(row) * p2 + seg4(row) * p3) >> (BITS - 2)
--
-- with an arithmetic shift. The ROMs are the constant arrays of the
-- packages that `srec_cat splXXX0k.hex -Intel -o segk.vhd -VHdl 2 segk`
-- writes of quorble's four tables; the array types and the word function
-- they use come from segk_defs_pack (rom_defs.vhd). Two clocks from row
-- and samples to y, as in the Verilog.
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use work.seg1_pack.all;
use work.seg2_pack.all;
use work.seg3_pack.all;
use work.seg4_pack.all;

entity catmull_rom is
  generic (
    N    : positive;                    -- rows of each table: quorble's length
    BITS : positive;                    -- quorble's bits: a weight of 1 is 2^(BITS-2)
    W    : positive);                   -- width of the samples
  port (
    clk            : in  std_logic;
    row            : in  natural range 0 to N - 1;
    p0, p1, p2, p3 : in  signed(W - 1 downto 0);
    -- A row's weights add up to the scale, their magnitudes to up to 1.25
    -- times it: one bit more than a sample.
    y              : out signed(W downto 0));
end entity;

architecture rtl of catmull_rom is
  signal w1, w2, w3, w4 : signed(15 downto 0);
  signal q0, q1, q2, q3 : signed(W - 1 downto 0);
begin
  process (clk)
    -- Each product takes W + 16 bits; the sum of four, two more.
    variable sum : signed(W + 17 downto 0);
  begin
    if rising_edge(clk) then
      w1  <= seg1_rom(row);
      w2  <= seg2_rom(row);
      w3  <= seg3_rom(row);
      w4  <= seg4_rom(row);
      q0  <= p0;
      q1  <= p1;
      q2  <= p2;
      q3  <= p3;
      sum := resize(w1 * q0, W + 18) + resize(w2 * q1, W + 18) + resize(w3 * q2, W + 18) + resize(w4 * q3, W + 18);
      y   <= resize(shift_right(sum, BITS - 2), W + 1);
    end if;
  end process;
end architecture;
