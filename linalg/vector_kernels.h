// Small dense vector kernels of the linear-algebra code.
//
// Four kernels delegate to the level-1 BLAS (daxpy, dasum, ddot, idamax, reference Fortran
// calling convention: every argument by address, 32-bit integers) for vectors of 512 elements or
// more, and compute shorter ones themselves in the reference BLAS's order (see vector_kernels.cpp:
// the library is loaded only when a vector that long first comes along); the others are written
// out. Every daxpy, dasum or ddot step, by the library or not, runs inside a zu::MaskedCallScope:
// the arithmetic runs with all exceptions masked, and an overflow, division by zero or invalid
// operation raised in it is turned afterwards into the module's platform exception (0xC0000091,
// 0xC000008E, 0xC0000090, in that order of precedence), so it fails exactly like the module's own
// arithmetic.
//
// Lengths are element counts; a length below 1 makes each kernel a no-op (or return 0).
#pragma once

namespace zu {

// dst = alpha*x + y (unit strides). dst may be y. With dst == y: alpha = 0 does nothing, n = 1, 2
// are done directly and n >= 3 calls daxpy. With dst != y: alpha != 0 is computed element by
// element, alpha = 0 copies y into dst (x is not read, so a NaN in x does not leak through).
void AxpyTo(double* dst, const double* y, const double* x, int n, double alpha);

// y += alpha*x (unit strides); alpha = 0 does nothing; n = 1, 2 directly, n >= 3 through the
// daxpy step.
void Axpy(double* y, const double* x, int n, double alpha);

// y += alpha*x with increments incy, incx; alpha = 0 does nothing; n = 1, 2 directly, n >= 3
// through daxpy.
void AxpyStrided(double* y, int incy, const double* x, int incx, int n, double alpha);

// Sum of |x[i*incx]|, i < n, through dasum. A NaN element gives the missing value without calling
// the library (dasum raises invalid for some lengths and not for others). incx <= 0 gives 0, as
// in the reference BLAS.
double AbsSum(const double* x, int incx, int n);

// Sum of x_i*y_i through ddot (negative increments walk backwards, as in the reference BLAS).
double Dot(const double* x, int incx, const double* y, int incy, int n);

// Largest magnitude of x[0..n-1]: |x[k-1]| where k is the 1-based index idamax returns (the first
// of equal magnitudes); 0 for n <= 0. A NaN element gives the missing value without calling idamax
// (which raises invalid on a quiet NaN).
double MaxAbs(const double* x, int n);

// dst_i = alpha*src_i; dst may be src.
void Scale(double* dst, const double* src, int n, double alpha);

// Plane rotation of two strided vectors: x_i' = c*x_i + s*y_i, y_i' = c*y_i - s*x_i.
void Rotate(double* x, int incx, double* y, int incy, int n, double c, double s);

// Written-out dot products (no library call):
// sum of x_i*y_i over two contiguous vectors;
double DotContiguous(const double* x, const double* y, int n);
// sum of p[i*step]*q_i;
double DotStep(const double* p, int step, const double* q, int n);
// row r of a packed symmetric matrix times x (length n): A(r,0..r) is read along the packed row,
// A(r+1..n-1, r) down the packed column.
double PackedRowDot(const double* A, int r, const double* x, int n);

}  // namespace zu
