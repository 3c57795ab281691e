// A top for placing catmull_rom on a small package: three pins. The row
// and the four samples are shifted in one bit a clock from din, and dout
// is the parity of y, registered, so that every bit of y stays in the
// design. The shift register and the parity are the only logic beside
// the interpolator.
module top #(
    parameter N = 64,
    parameter BITS = 16,
    parameter W = 16
) (
    input clk,
    input din,
    output reg dout
);
  localparam R = $clog2(N);
  reg [R+4*W-1:0] in;
  wire signed [W:0] y;
  always @(posedge clk) begin
    in <= {in[R+4*W-2:0], din};
    dout <= ^y;
  end
  (* keep_hierarchy *)
  catmull_rom core (
      .clk(clk),
      .row(in[R+4*W-1:4*W]),
      .p0(in[4*W-1:3*W]),
      .p1(in[3*W-1:2*W]),
      .p2(in[2*W-1:W]),
      .p3(in[W-1:0]),
      .y(y)
  );
endmodule
