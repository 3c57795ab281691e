// First checks that every row of the four memories, as the simulator
// loaded them, adds up to the scale 2^(BITS-2): a change of any one bit of
// any word breaks its row's sum. (Not in a post-synthesis netlist, which
// has no memories by these names: define NETLIST.) Then drives a test
// signal (signal.mem: a ramp, a step and a sine, made by vintaros) through
// catmull_rom at every row of the tables, between every two samples that
// have both neighbours, and compares each output with expected.mem, the
// same integer formula computed by examples/reference.py from the HEX
// files, and with the exact Catmull-Rom value. Prints the count of
// outputs, how many differ from the reference and the largest difference
// from the exact value in LSBs of the sample, and stops with $fatal on a
// row that does not add up, on any difference from the reference, or on
// one from the exact value above LIMIT millionths of an LSB: the worst
// case at the rows, with the shift, that scripts/error-table --limit
// computes for the table.
`timescale 1ns / 1ps
module catmull_rom_tb #(
    parameter N = 64,
    parameter BITS = 16,
    parameter W = 16,
    parameter L = 48,  // samples in signal.mem
    parameter LIMIT = 0,  // in millionths of an LSB
    parameter STRIDE = 1  // every row, or every STRIDE-th (for slow netlists)
);
  reg clk = 0;
  reg [$clog2(N)-1:0] row = 0;
  reg signed [W-1:0] p0 = 0, p1 = 0, p2 = 0, p3 = 0;
  wire signed [W:0] y;
  catmull_rom #(
      .N(N),
      .BITS(BITS),
      .W(W)
  ) dut (
      .clk(clk),
      .row(row),
      .p0(p0),
      .p1(p1),
      .p2(p2),
      .p3(p3),
      .y(y)
  );

  reg signed [15:0] signal[0:L-1];
  reg [W:0] want[0:(L-3)*N-1];
  initial begin
    $readmemh("signal.mem", signal);
    $readmemh("expected.mem", want);
  end

  integer j, i, outputs = 0, differ = 0;
  real s, exact, d, largest = 0.0, limit;
  initial begin
    limit = LIMIT / 1.0e6;
    #1;
`ifndef NETLIST
    for (i = 0; i < N; i = i + 1)
      if (dut.rom1[i] + dut.rom2[i] + dut.rom3[i] + dut.rom4[i] != 2 ** (BITS - 2))
        $fatal(1, "row %0d of the memories adds up to %0d, not %0d", i,
               dut.rom1[i] + dut.rom2[i] + dut.rom3[i] + dut.rom4[i], 2 ** (BITS - 2));
    $display("every row of the memories adds up to %0d", 2 ** (BITS - 2));
`endif
    for (j = 1; j + 2 < L; j = j + 1) begin
      for (i = 0; i < N; i = i + STRIDE) begin
        row = i[$clog2(N)-1:0];
        p0 = signal[j-1][W-1:0];
        p1 = signal[j][W-1:0];
        p2 = signal[j+1][W-1:0];
        p3 = signal[j+2][W-1:0];
        repeat (3) begin
          #5 clk = 1;
          #5 clk = 0;
        end
        s = i * 1.0 / N;
        exact = ((-s * s * s + 2 * s * s - s) * p0 + (3 * s * s * s - 5 * s * s + 2) * p1
                 + (-3 * s * s * s + 4 * s * s + s) * p2 + (s * s * s - s * s) * p3) / 2.0;
        d = y - exact;
        if (d < 0) d = -d;
        if (d > largest) largest = d;
        if (y !== want[(j-1)*N+i]) begin
          if (differ < 5)
            $display("sample %0d, row %0d: y = %0d, the reference has %0d", j, i, y, $signed(want[(j-1)*N+i]));
          differ = differ + 1;
        end
        outputs = outputs + 1;
      end
    end
    $display("%0d outputs, %0d differ from the reference; largest difference from exact Catmull-Rom %.3f LSB (limit %.6f)",
             outputs, differ, largest, limit);
    if (differ != 0 || largest > limit) $fatal(1, "FAILED");
    $display("PASSED");
    $finish;
  end
endmodule
