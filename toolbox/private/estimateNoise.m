% The standard deviation of white noise in an image, from the median of the
% absolute finest diagonal Haar coefficients (smooth content leaves them
% nearly untouched); NaN pixels are left out.
function sigma = estimateNoise(y)
  y = y(:, :, 1);
  [H, W] = size(y);
  H = 2 * floor(H / 2);
  W = 2 * floor(W / 2);
  d = (y(1:2:H, 1:2:W) - y(1:2:H, 2:2:W) - y(2:2:H, 1:2:W) + y(2:2:H, 2:2:W)) / 2;
  d = d(~isnan(d));
  sigma = median(abs(d)) / 0.6745;
end


%!shared previous
%! % A private function is called from its own folder.
%! previous = cd(fileparts(file_in_loadpath('private/estimateNoise.m')));

%!test
%! randn('state', 1);
%! [cols, rows] = meshgrid(1:200);
%! y = 0.002 * rows + 0.3 * (cols > 100) + 0.05 * randn(200);
%! assert(estimateNoise(y), 0.05, 0.003);
%! y(50:60, 50:60) = NaN;
%! assert(estimateNoise(y), 0.05, 0.003);

%!test
%! cd(previous);
