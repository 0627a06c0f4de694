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
%   Limits: every point must lie within 1 .. side (strokeKernel:pointOutside).
%   Between its points the spline can bow a little past them; what falls
%   outside the kernel is lost and the rest is scaled to sum 1.  Points all
%   in one place give a dot there.  A width of the kernel's side or more
%   gives an all but flat kernel.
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
  if ~(isnumeric(side) && isscalar(side) && isreal(side) && side == fix(side) && side >= 1 && isfinite(side))
    error('strokeKernel:side', 'side must be a positive whole number');
  end
  if ~(isnumeric(points) && isreal(points) && ndims(points) == 2 && size(points, 1) >= 2 ...
       && any(size(points, 2) == [2 3]) && all(isfinite(points(:))))
    error('strokeKernel:points', 'points must be a finite M x 2 or M x 3 matrix with M >= 2');
  end
  points = double(points);
  outside = find(any(points(:, 1:2) < 1 | points(:, 1:2) > side, 2), 1);
  if ~isempty(outside)
    error('strokeKernel:pointOutside', 'point %d, (%g, %g), lies outside 1 .. %d, the %d x %d kernel', ...
          outside, points(outside, 1), points(outside, 2), side, side, side);
  end
  if size(points, 2) == 2
    points(:, 3) = 1;
  end
  if any(points(:, 3) <= 0)
    error('strokeKernel:dwell', 'the dwell of every point must be positive');
  end
  if ~(isnumeric(width) && isscalar(width) && isreal(width) && isfinite(width) && width >= 0)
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
  if ~any(lengths > 0)
    lengths(:) = 1;              % every point in one place: a dot
  end
  mass = max(samples(:, 3), 0) .* lengths;

  % Bilinear splatting onto a grid with a margin for the Gaussian's tails
  % into the kernel: beyond a kernel's side the margin holds no sample (the
  % spline stays near its points), so it is no wider.
  margin = min(ceil(3 * width), side) + 1;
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
    % Taps reaching further than the grid add nothing to it.
    x = -min(ceil(3 * width), size(grid, 1)):min(ceil(3 * width), size(grid, 1));
    g = exp(-x .^ 2 / (2 * width ^ 2));
    g = g / sum(g);
    grid = conv2(g, g, grid, 'same');
  end
  kernel = grid(margin + 1:margin + side, margin + 1:margin + side);
  kernel = kernel / sum(kernel(:));
end

%!test
%! % The dwell weights the stroke: along a straight stroke from column 2 to
%! % column 14 whose dwell grows from 1 to 3, the mass's centroid lies at
%! % column 2 + 12 * 7 / 12 = 9 (x weighted by 1 + 2t over the path), not 8.
%! [cols, rows] = meshgrid(1:15);
%! k = strokeKernel(15, [2 8 1; 14 8 3]);
%! assert(sum(k(:) .* cols(:)), 9, 0.01);
%! assert(sum(k(:) .* rows(:)), 8, 1e-12);
%! k = strokeKernel(15, [2 8; 14 8]);
%! assert(sum(k(:) .* cols(:)), 8, 1e-9);
%! % Thickening keeps the centroid of a stroke away from the borders.
%! k = strokeKernel(15, [5 8 1; 11 8 3], 1);
%! assert(sum(k(:) .* cols(:)), 5 + 6 * 7 / 12, 0.01);

%!test
%! % Every point in one place: a dot there, not a refusal.
%! k = strokeKernel(15, [5 5; 5 5]);
%! assert(find(k), sub2ind([15 15], 5, 5));
%! % A Gaussian far wider than the kernel (once minutes of work) leaves it
%! % all but flat.
%! k = strokeKernel(15, [2 12; 6 5; 11 4; 14 9], 1e6);
%! assert(max(k(:)) / min(k(:)) < 1 + 1e-6);

%!error id=strokeKernel:inputs strokeKernel(15)
%!error id=strokeKernel:side strokeKernel(complex(5, 1), [1 1; 5 5])
%!error id=strokeKernel:side strokeKernel(Inf, [1 1; 5 5])
%!error id=strokeKernel:points strokeKernel(15, [1 1])
%!error id=strokeKernel:points strokeKernel(15, [1 1; NaN 2])
%!error <point 2, \(1e\+07, 1e\+07\), lies outside 1 \.\. 15> strokeKernel(15, [1 1; 1e7 1e7])
%!error id=strokeKernel:pointOutside strokeKernel(15, [1 1; 0.5 3])
%!error id=strokeKernel:dwell strokeKernel(15, [1 1 1; 5 5 0])
%!error id=strokeKernel:width strokeKernel(15, [1 1; 5 5], 2i)
%!error id=strokeKernel:width strokeKernel(15, [1 1; 5 5], Inf)
