// Cubic Catmull-Rom interpolation between p1 and p2 (p0 and p3 their outer
// neighbours) at the fraction row / N, from the four tables that
// `quorble N BITS start` writes, one ROM each, loaded with $readmemh from
// word-addressed files (srec_cat FILE -Intel -o segK.mem -VMem 16):
//
//     y = (seg1[row] * p0 + seg2[row] * p1 + seg3[row] * p2 + seg4[row] * p3) >>> (BITS - 2)
//
// Two clocks from row and samples to y: the ROMs are read on a clock edge,
// as block memories are, and the sum is registered.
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
    // The weights of a row add up to 2^(BITS-2), but their magnitudes to
    // up to 1.25 times that (at the middle row), so y overshoots a step
    // by a quarter: one bit more than a sample.
    output reg signed [W:0] y
);
  // The files hold 16-bit words whatever BITS is: the smaller scales are
  // sign-extended.
  reg signed [15:0] rom1[0:N-1];
  reg signed [15:0] rom2[0:N-1];
  reg signed [15:0] rom3[0:N-1];
  reg signed [15:0] rom4[0:N-1];
  initial begin
    $readmemh(SEG1, rom1);
    $readmemh(SEG2, rom2);
    $readmemh(SEG3, rom3);
    $readmemh(SEG4, rom4);
  end

  reg signed [15:0] w1, w2, w3, w4;
  reg signed [W-1:0] q0, q1, q2, q3;
  always @(posedge clk) begin
    w1 <= rom1[row];
    w2 <= rom2[row];
    w3 <= rom3[row];
    w4 <= rom4[row];
    q0 <= p0;
    q1 <= p1;
    q2 <= p2;
    q3 <= p3;
  end

  // Each product takes W + 16 bits; the sum of four, two more.
  wire signed [W+17:0] sum = w1 * q0 + w2 * q1 + w3 * q2 + w4 * q3;
  wire signed [W+17:0] shifted = sum >>> (BITS - 2);
  always @(posedge clk) y <= shifted[W:0];
endmodule
