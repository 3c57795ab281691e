-- The Verilog testbench's twin: drives the test signal (the package
-- signal_pack, made of vintaros's HEX file by srec_cat) through
-- catmull_rom at every row between every two samples that have both
-- neighbours, and compares each output with expected.mem, which
-- examples/reference.py computes from the HEX files, and with the exact
-- Catmull-Rom value. Fails on any difference from the reference, or on one
-- from the exact value above what the tables allow.
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use std.textio.all;
use work.signal_pack.all;

entity catmull_rom_tb is
  generic (N : positive := 64; BITS : positive := 16; W : positive := 16; L : positive := 48);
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
    variable s, exact, d, largest, limit : real := 0.0;
    variable p         : real_vector(0 to 3);
  begin
    -- Segments 1 to 3 within 1 of their exact weight, segment 4 within 3,
    -- times the largest sample over the scale, and 1 for the shift.
    limit := 6.0 * 2.0 ** (W - 1) / 2.0 ** (BITS - 2) + 1.0;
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
      & real'image(largest) & " LSB (limit " & real'image(limit) & ")";
    assert differ = 0 and largest <= limit report "FAILED" severity failure;
    report "PASSED";
    wait;
  end process;
end architecture;
