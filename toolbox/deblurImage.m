function sharp = deblurImage(blurred, kernel, varargin)
%DEBLURIMAGE  Remove a known blur from a photograph (non-blind deconvolution).
%   sharp = deblurImage(blurred, kernel)
%   sharp = deblurImage(blurred, kernel, 'name', value, ...)
%
%   Given the blurred photograph and its blur kernel (from estimateKernel,
%   or one you know), returns the sharp photograph.  It inverts the blur
%   while holding back the noise and the ringing that a plain inverse
%   filter would amplify: it prefers images with flat regions and sharp
%   edges, as photographs have (how: docs/kernelEstimation.md).  The
%   borders come out without a ringing frame, and missing pixels (NaN) are
%   filled in.
%
%   Inputs
%     blurred  H x W (grayscale) or H x W x 3 (RGB, each channel deblurred
%              with the same kernel): uint8 or uint16 (scaled by their
%              range to [0, 1]), or single or double on the scale of
%              [0, 1] (an image on another scale, values beyond 2, is
%              refused: divide it by 255 first).  NaN pixels are missing.
%              H and W must be at least 3 times the kernel's side.
%     kernel   the blur: a real 2-D matrix, non-negative, with a positive
%              sum (it is scaled to sum 1), its centre at row and column
%              floor(size/2) + 1, as conv2(x, kernel, 'same') uses it.
%
%   Output
%     sharp    the deblurred image, of the size and class of blurred: integer
%              classes rounded and clipped to their range; single and
%              double clipped to the range of each channel of the input
%              (unless 'clip' is false).
%
%   Options (names matched without regard to case)
%     'noiseSigma'     standard deviation of the noise, on the [0, 1] scale
%                      (default: estimated from the image)
%     'lambda'         weight of the prior (default 1e-5 + 3 * noiseSigma^2:
%                      more noise, smoother result); larger for less noise
%                      and ringing, smaller for more detail
%     'alpha'          exponent of the prior, 0 < alpha <= 1 (default 0.8;
%                      1 is total variation, smaller is sparser)
%     'numIterations'  outer steps (default 10)
%     'clip'           false: floating-point output unclipped, overshoot at
%                      edges kept (default true)
%     'verbose'        true: a line per channel with its time (default false)
%
%   Time and memory.  The time grows with the pixels (and a little with the
%   kernel's side), and the channels of an RGB photograph are deblurred side
%   by side on the machine's cores: with a 25 x 25 kernel on 10 cores of a
%   busy machine, 512 x 512 took 0.08 s, a 2000 x 3000 channel 1.4 s and
%   the same in RGB 3.1 s; 2048 x 2048 x 3 takes 1.6 s on every core of an
%   idle 15-core machine.  The memory at its peak is about 4 times that of
%   the photograph in doubles (8 bytes a value).  Crop to the part you
%   need, or work on a reduced copy, to go faster.
%
%   Limits.  A wrong kernel gives a wrong image: double edges (ghosts) along
%   the motion, or an image still blurred.  Check estimateKernel's verdict
%   first.  Blur that varies over the photograph is removed only where it
%   matches the kernel.
%
%   Example:
%     x = double(imread('/usr/lib/python3/dist-packages/skimage/data/camera.png')) / 255;
%     k = strokeKernel(15, [2 12 1; 5 5 2; 10 9 1; 14 3 1.5]);
%     y = conv2(x, k, 'same') + 0.01 * randn(size(x));
%     sharp = deblurImage(y, k, 'noiseSigma', 0.01, 'verbose', true);
%
%   See also estimateKernel, strokeKernel.

  if nargin < 2
    error('deblurImage:inputs', 'at least two inputs required: blurred, kernel[, name, value, ...]');
  end
  options = struct('noiseSigma', [], 'lambda', [], 'alpha', 0.8, 'numIterations', 10, 'clip', true, ...
                   'verbose', false);
  options = readOptions(options, varargin, 'deblurImage');
  if issparse(blurred)
    blurred = full(blurred);
  end
  % The core (photographCore) checks every argument and deblurs each
  % channel, handing the result back in the class of blurred.
  sharp = callPhotographCore('deblur', blurred, kernel, options.noiseSigma, options.lambda, options.alpha, ...
                         options.numIterations, options.clip, options.verbose);
end

%!shared x, k, sse
%! % A piecewise-constant scene: the prior's ideal, and edges in every direction.
%! [cols, rows] = meshgrid(1:96);
%! x = 0.2 + 0.5 * ((rows - 40) .^ 2 + (cols - 50) .^ 2 < 400) + 0.3 * (rows > 60 & cols < 70) ...
%!     - 0.15 * (rows + cols < 60);
%! k = strokeKernel(9, [2 7 1; 5 3 2; 8 5 1], 0);
%! sse = @(a, b, m) sum(sum((a(m + 1:end - m, m + 1:end - m) - b(m + 1:end - m, m + 1:end - m)) .^ 2));

%!test
%! % Circular blur: away from the borders (which the deconvolution takes as
%! % cut from a larger scene, not wrapped) the deblurred image is far closer
%! % to the scene than the blurred one.
%! kk = zeros(96);  kk(1:9, 1:9) = k;
%! y = real(ifft2(fft2(x) .* fft2(circshift(kk, [-4 -4]))));
%! s = deblurImage(y, k);
%! assert(sse(s, x, 9) < 0.1 * sse(y, x, 9));

%!test
%! % A scene cut from a larger one (valid convolution) with 1 % noise: no
%! % ringing frame, the border band is about as good as the inside.
%! randn('state', 3);
%! y = conv2(x, k, 'valid') + 0.01 * randn(88);
%! s = deblurImage(y, k, 'noiseSigma', 0.01);
%! inner = x(5:end - 4, 5:end - 4);
%! frame = true(88);  frame(7:end - 6, 7:end - 6) = false;
%! e = (s - inner) .^ 2;
%! assert(sqrt(mean(e(frame))) < 1.5 * sqrt(mean(e(~frame))));
%! assert(sse(s, inner, 6) < 0.3 * sse(y, inner, 6));

%!test
%! % Classes and shapes: uint8, uint16, single and RGB come back as they went in;
%! % NaN pixels are filled, not propagated.
%! y = conv2(x, k, 'same');
%! s8 = deblurImage(uint8(255 * y), k, 'noiseSigma', 0.003);
%! assert(isa(s8, 'uint8') && isequal(size(s8), size(y)));
%! s16 = deblurImage(uint16(65535 * y), k, 'noiseSigma', 0.003);
%! assert(isa(s16, 'uint16'));
%! assert(mean(abs(double(s16(:)) / 65535 - double(s8(:)) / 255)) < 0.01);
%! ss = deblurImage(single(y), k);
%! assert(isa(ss, 'single'));
%! rgb = deblurImage(cat(3, y, 0.5 * y, y), k, 'noiseSigma', 0.003);
%! assert(size(rgb), [96 96 3]);
%! assert(rgb(:, :, 2), deblurImage(0.5 * y, k, 'noiseSigma', 0.003), 1e-12);
%! yMissing = y;  yMissing(40:43, 30:33) = NaN;
%! s = deblurImage(yMissing, k);
%! assert(all(isfinite(s(:))));
%! e = s(40:43, 30:33) - x(40:43, 30:33);       % a block across an edge of height 0.5
%! assert(sqrt(mean(e(:) .^ 2)) < 0.15);

%!test
%! % Floating-point output is clipped to the input's range unless asked not
%! % to be (deconvolution overshoots at edges); verbose says what it did.
%! y = conv2(x, k, 'same');
%! clipped = deblurImage(y, k, 'noiseSigma', 0.003);
%! [text, free] = evalc('deblurImage(y, k, ''noiseSigma'', 0.003, ''clip'', false, ''verbose'', true)');
%! assert(min(clipped(:)) >= min(y(:)) && max(clipped(:)) <= max(y(:)));
%! assert(min(free(:)) < min(y(:)) - 0.1);
%! inside = free >= min(y(:)) & free <= max(y(:));
%! assert(clipped(inside), free(inside));
%! assert(~isempty(regexp(text, 'deblurImage: channel 1 of 1 \(96 x 96, kernel 9 x 9', 'once')));
%!error id=deblurImage:clip deblurImage(ones(30), 1, 'clip', 'yes')
%!error id=deblurImage:verbose deblurImage(ones(30), 1, 'verbose', [1 1])
%!error <values reach 255: a double image> deblurImage(255 * ones(30), 1)

%!error <at least two inputs> deblurImage(ones(30))
%!error <non-empty real numeric array> deblurImage('abc', 1)
%!error <non-empty real numeric array> deblurImage([], 1)
%!error <H x W \(grayscale\) or H x W x 3> deblurImage(ones(30, 30, 2), 1)
%!error <finite and non-negative with a positive sum> deblurImage(ones(30), [1 -1])
%!error <finite and non-negative with a positive sum> deblurImage(ones(30), zeros(3))
%!error <real, non-empty 2-D matrix> deblurImage(ones(30), ones(3, 3, 2))
%!error <too large> deblurImage(ones(30), ones(11) / 121)
%!error <Supported options: \[noiseSigma,lambda,alpha,numIterations,clip,verbose\]> deblurImage(ones(30), 1, 'lamda', 1)
%!error <alpha must be a real number and lie in> deblurImage(ones(30), 1, 'alpha', 2)
%!error id=deblurImage:lambda deblurImage(ones(30), 1, 'lambda', 1i)
%!error id=deblurImage:alpha deblurImage(ones(30), 1, 'alpha', 0.5 + 1i)
%!error id=deblurImage:noiseSigma deblurImage(ones(30), 1, 'noiseSigma', 0.01i)
%!error id=deblurImage:imageScale deblurImage(1e200 * ones(30), 1)
%!error id=deblurImage:noiseEstimate deblurImage(kron(ones(15, 30), [1; NaN]), 1)
%!test
%! % Sparse, every other row missing (with the noise given), a single pixel:
%! % the missing pixels are filled in.
%! y = conv2(x, k, 'same');
%! assert(deblurImage(sparse(y), k, 'noiseSigma', 0.01), deblurImage(y, k, 'noiseSigma', 0.01));
%! y(2:2:end, :) = NaN;
%! assert(all(isfinite(deblurImage(y, k, 'noiseSigma', 0.01)(:))));
%! y(:) = NaN;  y(40, 40) = 0.5;
%! assert(all(isfinite(deblurImage(y, k, 'noiseSigma', 0.01)(:))));
