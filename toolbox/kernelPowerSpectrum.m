function powerSpectrum = kernelPowerSpectrum(kernel, N)
%KERNELPOWERSPECTRUM  Exact power spectrum of a blur kernel, centred as Kelvane expects.
%
%   powerSpectrum = kernelPowerSpectrum(kernel, N) zero-pads the kernel (a
%   real matrix of at most N x N) to N x N, takes its discrete Fourier
%   transform and returns the N x N squared modulus with the zero frequency
%   at row and column floor(N/2)+1, the centring that Kelvane takes as input.
%   The spectrum has the orientation of the kernel: its rows are the
%   frequencies along the kernel's rows.  Where the kernel lies inside the
%   N x N image makes no difference: a power spectrum does not change when
%   its image is shifted, nor when it is turned by 180 degrees.
%
%   A kernel that sums to 1 gives the value 1 at the zero frequency.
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
  if ~(isnumeric(N) && isscalar(N) && isreal(N) && N == fix(N) && N >= 1)
    error('kernelPowerSpectrum:N', 'N must be a positive whole number');
  end
  if any(size(kernel) > N)
    error('kernelPowerSpectrum:size', 'the kernel (%d x %d) does not fit in an N x N image (N = %d)', ...
          size(kernel, 1), size(kernel, 2), N);
  end
  powerSpectrum = fftshift(abs(fft2(double(kernel), N, N)) .^ 2);
end

%!test
%! % The help shows without a warning, and its example runs.
%! lastwarn('');
%! assert(~isempty(strfind(evalc('help kernelPowerSpectrum'), 'KERNELPOWERSPECTRUM')));
%! assert(isempty(lastwarn()), 'help kernelPowerSpectrum warned: %s', lastwarn());
%! example = regexp(get_help_text('kernelPowerSpectrum'), '\n\s*Example:\s*\n(.*?)\n\s*\n', 'tokens', 'once');
%! evalc(example{1});
