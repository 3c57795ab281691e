// Cubic Catmull-Rom interpolation between p1 and p2 (p0 and p3 their outer
// neighbours) at the fraction row / N, from the four tables that
// `quorble N BITS start` writes, one ROM each, loaded with $readmemh from
// word-addressed files of BITS-bit words (for BITS 16, srec_cat FILE
// -Intel -o segK.mem -VMem 16; narrower, examples/narrow FILE BITS):
//
//     y = (seg1[row] * p0 + seg2[row] * p1 + seg3[row] * p2 + seg4[row] * p3) >>> (BITS - 2)
//
// Three clocks from row and samples to y: the ROMs are read on a clock
// edge, so that yosys puts each in iCE40 block RAM (SB_RAM40_4K), whose
// read port is registered; the four products are registered, so that the
// multipliers (SB_MAC16 on an UP5K with synth_ice40 -dsp, logic on an
// HX8K) end in registers of their own; and the sum is registered as y.
module catmull_rom #(
    parameter N = 64,  // rows of each table: quorble's length
    parameter BITS = 16,  // quorble's bits: a weight of 1 is 2^(BITS-2)
    parameter W = 16,  // width of the samples
    parameter SEG1 = "seg1.mem",
    parameter SEG2 = "seg2.mem",
    parameter SEG3 = "seg3.mem",
    parameter SEG4 = "seg4.mem"
) (
    input clk,
    input [$clog2(N)-1:0] row,
    input signed [W-1:0] p0,
    input signed [W-1:0] p1,
    input signed [W-1:0] p2,
    input signed [W-1:0] p3,
    // A row's weights add up to 2^(BITS-2), but their magnitudes to up to
    // 1.25 times that (at the middle row): samples (-, +, +, -) at full
    // scale give y = 1.25 times the largest one, so y has one bit more
    // than a sample.
    output reg signed [W:0] y
);
  // Every weight fits in BITS bits: the scale 2^(BITS-2) is the largest,
  // -0.075 times it the lowest. Left to itself, yosys makes tables of 64
  // rows into LUTs, not block RAM.
  (* ram_style = "block" *) reg signed [BITS-1:0] rom1[0:N-1];
  (* ram_style = "block" *) reg signed [BITS-1:0] rom2[0:N-1];
  (* ram_style = "block" *) reg signed [BITS-1:0] rom3[0:N-1];
  (* ram_style = "block" *) reg signed [BITS-1:0] rom4[0:N-1];
  initial begin
    $readmemh(SEG1, rom1);
    $readmemh(SEG2, rom2);
    $readmemh(SEG3, rom3);
    $readmemh(SEG4, rom4);
  end

  reg signed [BITS-1:0] w1, w2, w3, w4;
  reg signed [W-1:0] q0, q1, q2, q3;
  // Each product takes W + BITS bits; the sum of four, two more. Kept as
  // registers of their own: with -dsp, yosys 0.23 would otherwise take one
  // product's register as the adder input of another's SB_MAC16 and lose
  // a multiplier and its ROM (y undefined in the post-synthesis netlist).
  // So each product has its SB_MAC16, three of which also take an adder
  // of the sum.
  (* keep *) reg signed [W+BITS-1:0] m0, m1, m2, m3;
  wire signed [W+BITS+1:0] sum = m0 + m1 + m2 + m3;
  wire signed [W+BITS+1:0] shifted = sum >>> (BITS - 2);
  always @(posedge clk) begin
    w1 <= rom1[row];
    w2 <= rom2[row];
    w3 <= rom3[row];
    w4 <= rom4[row];
    q0 <= p0;
    q1 <= p1;
    q2 <= p2;
    q3 <= p3;
    m0 <= w1 * q0;
    m1 <= w2 * q1;
    m2 <= w3 * q2;
    m3 <= w4 * q3;
    y <= shifted[W:0];
  end
endmodule
