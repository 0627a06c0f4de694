function powerSpectrum = kernelPowerSpectrum(kernel, N)
%KERNELPOWERSPECTRUM  Exact power spectrum of a blur kernel, centred as Kelvane expects.
%   powerSpectrum = kernelPowerSpectrum(kernel, N)
%
%   Zero-pads the kernel to N x N, takes its discrete Fourier transform and
%   returns its squared modulus with the zero frequency moved to the centre:
%   the input Kelvane takes.  Where the kernel lies inside the N x N image
%   makes no difference: a power spectrum does not change when its image is
%   shifted, nor when it is turned by 180 degrees.
%
%   Inputs
%     kernel         real, finite 2-D matrix of at most N x N (any class;
%                    taken as double).
%     N              the side of the spectrum, a positive whole number.
%
%   Output
%     powerSpectrum  N x N double, non-negative, its zero frequency at row
%                    and column floor(N/2)+1, its rows the frequencies
%                    along the kernel's rows.  A kernel that sums to 1 gives
%                    the value 1 there.
%
%   Limits: a kernel holding NaN or Inf is refused
%   (kernelPowerSpectrum:kernelNotFinite), and so is an N whose N x N
%   spectrum does not fit in memory (kernelPowerSpectrum:memory).
%
%   Example:
%     k = zeros(7); k(4, 2:6) = 1/5;              % a horizontal stroke
%     P = kernelPowerSpectrum(k, 32);
%     P(17, 17)                                   % 1, the zero frequency
%
%   See also Kelvane, rankKernels.

  if nargin ~= 2
    error('kernelPowerSpectrum:inputs', 'two inputs required: kernel, N');
  end
  if ~(isnumeric(kernel) && isreal(kernel) && ndims(kernel) == 2 && ~isempty(kernel))
    error('kernelPowerSpectrum:kernel', 'kernel must be a real, non-empty matrix');
  end
  if ~all(isfinite(kernel(:)))
    error('kernelPowerSpectrum:kernelNotFinite', 'the kernel holds NaN or Inf values');
  end
  if ~(isnumeric(N) && isscalar(N) && isreal(N) && N == fix(N) && N >= 1 && isfinite(N))
    error('kernelPowerSpectrum:N', 'N must be a positive whole number');
  end
  if any(size(kernel) > N)
    error('kernelPowerSpectrum:size', 'the kernel (%d x %d) does not fit in an N x N image (N = %d)', ...
          size(kernel, 1), size(kernel, 2), N);
  end
  try
    powerSpectrum = fftshift(abs(fft2(double(kernel), N, N)) .^ 2);
  catch err
    if any(strcmp(err.identifier, {'Octave:bad-alloc', 'MATLAB:nomem', 'MATLAB:array:SizeLimitExceeded'}))
      error('kernelPowerSpectrum:memory', 'an N x N spectrum with N = %d (%g bytes) does not fit in memory', ...
            N, 8 * N ^ 2);
    end
    rethrow(err);
  end
end

%!test
%! % Against the direct sum of the transform, with the zero frequency at
%! % floor(N/2) + 1, for odd and even N and kernels not square.
%! rand('seed', 3);
%! for shape = [5 5 8; 4 6 9; 1 3 7; 7 7 7]'
%!   k = rand(shape(1), shape(2));  N = shape(3);
%!   freq = (0:N - 1)' - floor(N / 2);
%!   Fr = exp(-2i * pi * freq * (0:shape(1) - 1) / N);
%!   Fc = exp(-2i * pi * (0:shape(2) - 1)' * freq' / N);
%!   assert(kernelPowerSpectrum(k, N), abs(Fr * k * Fc) .^ 2, 1e-12);
%! end
%! % A kernel and its 180-degree turn share their spectrum; a sum of 1 gives 1 at the centre.
%! k = k / sum(k(:));
%! P = kernelPowerSpectrum(k, 16);
%! assert(kernelPowerSpectrum(rot90(k, 2), 16), P, 1e-14);
%! assert(P(9, 9), 1, 1e-14);

%!error id=kernelPowerSpectrum:inputs kernelPowerSpectrum(ones(3))
%!error id=kernelPowerSpectrum:kernel kernelPowerSpectrum(ones(3) + 1i, 8)
%!error id=kernelPowerSpectrum:kernel kernelPowerSpectrum(ones(3, 3, 2), 8)
%!error id=kernelPowerSpectrum:kernelNotFinite kernelPowerSpectrum([1 NaN], 8)
%!error id=kernelPowerSpectrum:kernelNotFinite kernelPowerSpectrum([1 Inf], 8)
%!error id=kernelPowerSpectrum:N kernelPowerSpectrum(ones(3), Inf)
%!error id=kernelPowerSpectrum:N kernelPowerSpectrum(ones(3), 8.5)
%!error id=kernelPowerSpectrum:size kernelPowerSpectrum(ones(9), 8)
%!error id=kernelPowerSpectrum:memory kernelPowerSpectrum(ones(3), 1e9)
