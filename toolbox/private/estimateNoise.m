% The standard deviation of white noise in an image, from the median of the
% absolute finest diagonal Haar coefficients (smooth content leaves them
% nearly untouched); NaN pixels are left out.  When no block of the 2 x 2
% grid is fully observed, the blocks at every offset are taken; NaN when
% no 2 x 2 block of observed pixels exists at all.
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
  sigma = median(abs(d)) / 0.6745;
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
