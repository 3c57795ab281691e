-- The Verilog testbench's twin: checks first that every row of the four
-- ROM packages adds up to the scale 2^(BITS-2), which a change of any one
-- bit of any word breaks; then drives the test signal (the package
-- signal_pack, made of vintaros's HEX file by srec_cat) through
-- catmull_rom at every row between every two samples that have both
-- neighbours, and compares each output with expected.mem, which
-- examples/reference.py computes from the HEX files, and with the exact
-- Catmull-Rom value. Fails on a row that does not add up, on any
-- difference from the reference, or on one from the exact value above
-- LIMIT millionths of an LSB: the worst case at the rows with the shift
-- that scripts/error-table --limit computes for the table.
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use std.textio.all;
use work.signal_pack.all;
use work.seg1_pack.all;
use work.seg2_pack.all;
use work.seg3_pack.all;
use work.seg4_pack.all;

entity catmull_rom_tb is
  generic (N : positive := 64; BITS : positive := 16; W : positive := 16; L : positive := 48; LIMIT : natural := 0);
end entity;

architecture sim of catmull_rom_tb is
  signal clk            : std_logic                := '0';
  signal row            : natural range 0 to N - 1 := 0;
  signal p0, p1, p2, p3 : signed(W - 1 downto 0)   := (others => '0');
  signal y              : signed(W downto 0);
begin
  dut : entity work.catmull_rom generic map (N => N, BITS => BITS, W => W)
    port map (clk => clk, row => row, p0 => p0, p1 => p1, p2 => p2, p3 => p3, y => y);

  process
    file expected      : text open read_mode is "expected.mem";
    variable text_line : line;
    variable want      : std_logic_vector(4 * ((W + 4) / 4) - 1 downto 0);
    variable outputs, differ : natural := 0;
    variable s, exact, d, largest, allowed : real := 0.0;
    variable p         : real_vector(0 to 3);
  begin
    allowed := real(LIMIT) / 1.0e6;
    for i in 0 to N - 1 loop
      assert to_integer(seg1_rom(i)) + to_integer(seg2_rom(i)) + to_integer(seg3_rom(i)) + to_integer(seg4_rom(i)) = 2 ** (BITS - 2)
        report "row " & integer'image(i) & " of the ROMs does not add up to " & integer'image(2 ** (BITS - 2)) severity failure;
    end loop;
    report "every row of the ROMs adds up to " & integer'image(2 ** (BITS - 2));
    for j in 1 to L - 3 loop
      for i in 0 to N - 1 loop
        row <= i;
        p0  <= resize(signal_rom(j - 1), W);
        p1  <= resize(signal_rom(j), W);
        p2  <= resize(signal_rom(j + 1), W);
        p3  <= resize(signal_rom(j + 2), W);
        for k in 1 to 2 loop
          wait for 5 ns; clk <= '1';
          wait for 5 ns; clk <= '0';
        end loop;
        wait for 1 ns;
        for k in 0 to 3 loop
          p(k) := real(to_integer(signal_rom(j - 1 + k)));
        end loop;
        s     := real(i) / real(N);
        exact := ((-s * s * s + 2.0 * s * s - s) * p(0) + (3.0 * s * s * s - 5.0 * s * s + 2.0) * p(1)
                  + (-3.0 * s * s * s + 4.0 * s * s + s) * p(2) + (s * s * s - s * s) * p(3)) / 2.0;
        d := abs(real(to_integer(y)) - exact);
        if d > largest then
          largest := d;
        end if;
        readline(expected, text_line);
        hread(text_line, want);
        if std_logic_vector(y) /= want(W downto 0) then
          if differ < 5 then
            report "sample " & integer'image(j) & ", row " & integer'image(i) & ": y = " & integer'image(to_integer(y))
              & ", the reference has " & integer'image(to_integer(signed(want(W downto 0))));
          end if;
          differ := differ + 1;
        end if;
        outputs := outputs + 1;
      end loop;
    end loop;
    report integer'image(outputs) & " outputs, " & integer'image(differ)
      & " differ from the reference; largest difference from exact Catmull-Rom "
      & real'image(largest) & " LSB (limit " & real'image(allowed) & ")";
    assert differ = 0 and largest <= allowed report "FAILED" severity failure;
    report "PASSED";
    wait;
  end process;
end architecture;
