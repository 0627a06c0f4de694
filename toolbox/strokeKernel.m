function kernel = strokeKernel(side, points, width)
%STROKEKERNEL  Blur kernel of a curved motion stroke, as made by camera shake.
%
%   kernel = strokeKernel(side, points)
%   kernel = strokeKernel(side, points, width)
%
%   Draws a smooth curve through the given points onto a side x side grid
%   and returns it as a kernel that sums to 1.  The curve is a Catmull-Rom
%   spline, which passes through every point; the camera's dwell along the
%   path is given per point and varies smoothly in between, so a slow part
%   of the movement is brighter, as in a real shake.
%
%   Inputs
%     side    the side of the square kernel, in pixels.
%     points  M x 2 or M x 3 (M >= 2): per row the column and the row of a
%             point (1 .. side, fractions allowed) and, optionally, its dwell
%             (a positive weight, default 1).
%     width   standard deviation in pixels of a Gaussian that thickens the
%             stroke (default 0: as thin as drawing it between pixels
%             allows, about two pixels).  Smooth, thick strokes are harder
%             to recover by phase retrieval: shifted by a fraction of a
%             pixel they keep nearly the same power spectrum.
%
%   Output
%     kernel  side x side, non-negative, summing to 1.
%
%   Example:
%     k = strokeKernel(15, [2 12; 6 5; 11 4; 14 9]);     % a hook
%     k = strokeKernel(25, [2 12 1; 9 4 2; 15 14 1; 23 6 1.5], 1);   % a thick zigzag
%     sum(k(:))                                          % 1
%
%   See also kernelPowerSpectrum, Kelvane.

  if nargin < 2 || nargin > 3
    error('strokeKernel:inputs', 'two or three inputs required: side, points[, width]');
  end
  if nargin < 3
    width = 0;
  end
  if ~(isnumeric(side) && isscalar(side) && side == fix(side) && side >= 1)
    error('strokeKernel:side', 'side must be a positive whole number');
  end
  if ~(isnumeric(points) && isreal(points) && ndims(points) == 2 && size(points, 1) >= 2 ...
       && any(size(points, 2) == [2 3]) && all(isfinite(points(:))))
    error('strokeKernel:points', 'points must be a finite M x 2 or M x 3 matrix with M >= 2');
  end
  if size(points, 2) == 2
    points(:, 3) = 1;
  end
  if any(points(:, 3) <= 0)
    error('strokeKernel:points', 'the dwell of every point must be positive');
  end
  if ~(isnumeric(width) && isscalar(width) && isfinite(width) && width >= 0)
    error('strokeKernel:width', 'width must be a finite number of 0 or more');
  end

  % Samples a twentieth of a pixel apart or closer, so the stroke has no gaps.
  padded = [2 * points(1, :) - points(2, :); points; 2 * points(end, :) - points(end - 1, :)];
  samples = zeros(0, 3);
  for s = 1:size(points, 1) - 1
    p = padded(s:s + 3, :);
    chord = norm(p(3, 1:2) - p(2, 1:2));
    t = linspace(0, 1, max(2, ceil(40 * chord)))';
    t = t(1:end - 1);
    % Catmull-Rom basis: the segment runs from p(2, :) to p(3, :).
    b = 0.5 * [-t.^3 + 2*t.^2 - t, 3*t.^3 - 5*t.^2 + 2, -3*t.^3 + 4*t.^2 + t, t.^3 - t.^2];
    samples = [samples; b * p]; %#ok<AGROW>
  end
  samples = [samples; points(end, :)];

  % Each sample carries its dwell times the path length it stands for.
  steps = sqrt(sum(diff(samples(:, 1:2)) .^ 2, 2));
  lengths = ([steps; 0] + [0; steps]) / 2;
  mass = max(samples(:, 3), 0) .* lengths;

  % Bilinear splatting onto a grid with a margin for the Gaussian's tails.
  margin = ceil(3 * width) + 1;
  grid = zeros(side + 2 * margin);
  c = samples(:, 1) + margin;
  r = samples(:, 2) + margin;
  c0 = floor(c);
  r0 = floor(r);
  fc = c - c0;
  fr = r - r0;
  inside = c0 >= 1 & r0 >= 1 & c0 < size(grid, 2) & r0 < size(grid, 1);
  c0 = c0(inside); r0 = r0(inside); fc = fc(inside); fr = fr(inside); m = mass(inside);
  grid = grid + accumarray([r0, c0], m .* (1 - fr) .* (1 - fc), size(grid));
  grid = grid + accumarray([r0 + 1, c0], m .* fr .* (1 - fc), size(grid));
  grid = grid + accumarray([r0, c0 + 1], m .* (1 - fr) .* fc, size(grid));
  grid = grid + accumarray([r0 + 1, c0 + 1], m .* fr .* fc, size(grid));

  if width > 0
    x = -ceil(3 * width):ceil(3 * width);
    g = exp(-x .^ 2 / (2 * width ^ 2));
    g = g / sum(g);
    grid = conv2(g, g, grid, 'same');
  end
  kernel = grid(margin + 1:margin + side, margin + 1:margin + side);
  total = sum(kernel(:));
  if ~(total > 0)
    error('strokeKernel:points', 'the stroke lies outside the %d x %d kernel', side, side);
  end
  kernel = kernel / total;
end

%!test
%! % The help shows without a warning, and its example runs.
%! lastwarn('');
%! assert(~isempty(strfind(evalc('help strokeKernel'), 'STROKEKERNEL')));
%! assert(isempty(lastwarn()), 'help strokeKernel warned: %s', lastwarn());
%! example = regexp(get_help_text('strokeKernel'), '\n\s*Example:\s*\n(.*?)\n\s*\n', 'tokens', 'once');
%! evalc(example{1});
