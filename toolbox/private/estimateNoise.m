% The standard deviation of white noise in an image, from the median of the
% absolute finest diagonal Haar coefficients (smooth content leaves them
% nearly untouched); NaN pixels are left out.  When no block of the 2 x 2
% grid is fully observed, the blocks at every offset are taken; NaN when
% no 2 x 2 block of observed pixels exists at all.  On quantised data (8
% bits) the coefficients take a few values only and the plain median jumps
% from one to the next: it is interpolated within the run of values equal
% to it, as the median of grouped data.
function sigma = estimateNoise(y)
  y = y(:, :, 1);
  [H, W] = size(y);
  H = 2 * floor(H / 2);
  W = 2 * floor(W / 2);
  d = (y(1:2:H, 1:2:W) - y(1:2:H, 2:2:W) - y(2:2:H, 1:2:W) + y(2:2:H, 2:2:W)) / 2;
  d = d(~isnan(d));
  if isempty(d)
    d = (y(1:end - 1, 1:end - 1) - y(1:end - 1, 2:end) - y(2:end, 1:end - 1) + y(2:end, 2:end)) / 2;
    d = d(~isnan(d));
  end
  if isempty(d)
    sigma = NaN;
    return;
  end
  a = sort(abs(d));
  n = numel(a);
  m = a(max(1, ceil(n / 2)));
  % Values equal but for rounding (differences of quantised pixels) count
  % as one.
  tolerance = 1e-9 * m;
  below = sum(a < m - tolerance);
  equal = sum(abs(a - m) <= tolerance);
  if equal > 1 && below > 0 && m > 0
    % The run of values equal to m stands for the bin half-way to the
    % neighbouring values on each side.
    lower = (m + a(below)) / 2;
    above = a(find(a > m + tolerance, 1));
    if isempty(above)
      upper = m;
    else
      upper = (m + above) / 2;
    end
    m = lower + (upper - lower) * (n / 2 - below) / equal;
  end
  sigma = m / 0.6745;
end


%!shared back
%! % A private function is called from its own folder; the caller's folder
%! % comes back when the tests end.
%! previous = cd(fileparts(file_in_loadpath('private/estimateNoise.m')));
%! back = onCleanup(@() cd(previous));

%!test
%! randn('state', 1);
%! [cols, rows] = meshgrid(1:200);
%! y = 0.002 * rows + 0.3 * (cols > 100) + 0.05 * randn(200);
%! assert(estimateNoise(y), 0.05, 0.003);
%! y(50:60, 50:60) = NaN;
%! assert(estimateNoise(y), 0.05, 0.003);
%! % Observed rows in pairs off the 2 x 2 grid: the blocks across the grid.
%! z = y;  z(mod(1:200, 4) < 2, :) = NaN;
%! assert(estimateNoise(z), 0.05, 0.01);
%! z(2:2:end, :) = NaN;
%! assert(isnan(estimateNoise(z)));

%!test
%! % On 8-bit data the estimate follows the noise smoothly, not in steps of
%! % the quantisation (the plain median read 1 % as 1.16 % and moved by
%! % 0.3 % at a time).
%! [cols, rows] = meshgrid(1:300);
%! scene = 0.3 + 0.001 * rows + 0.2 * (cols > 150);
%! levels = 0.006:0.001:0.014;
%! found = zeros(size(levels));
%! for i = 1:numel(levels)
%!   randn('state', i);
%!   found(i) = estimateNoise(round(255 * (scene + levels(i) * randn(300))) / 255);
%! end
%! assert(found, levels, 0.0008);
%! assert(all(diff(found) > 0));
