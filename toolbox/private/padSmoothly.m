% Pads to Hp x Wp (at least `pad` more on every side) with values that
% pass from one edge to the opposite one along a smooth ramp, so that the
% padded image is continuous when repeated periodically; M marks the
% observed pixels, (top, left) where the image lies.
function [z, M, top, left] = padSmoothly(y, observed, pad)
  [H, W] = size(y);
  Hp = fastSize(H + 2 * pad);
  Wp = fastSize(W + 2 * pad);
  n = min(3, H);
  edges = conv2(y([1:n end - n + 1:end], :), ones(1, 5) / 5, 'same');
  [fill, top] = ramp(mean(edges(end - n + 1:end, :), 1), mean(edges(1:n, :), 1), Hp - H);
  z = [fill(end - top + 1:end, :); y; fill(1:end - top, :)];
  n = min(3, W);
  edges = conv2(z(:, [1:n end - n + 1:end]), ones(5, 1) / 5, 'same');
  [fill, left] = ramp(mean(edges(:, end - n + 1:end), 2)', mean(edges(:, 1:n), 2)', Wp - W);
  fill = fill';
  z = [fill(:, end - left + 1:end), z, fill(:, 1:end - left)];
  M = false(Hp, Wp);
  M(top + 1:top + H, left + 1:left + W) = observed;
end

% E rows going from the row `from` (after the image's last row) to the
% row `to` (before its first row) along a raised cosine; the last `before`
% of them go before the image.
function [fill, before] = ramp(from, to, E)
  t = (1:E)' / (E + 1);
  weight = 0.5 - 0.5 * cos(pi * t);
  fill = (1 - weight) * from + weight * to;
  before = floor(E / 2);
end

% The smallest even n >= m whose prime factors are 2, 3 and 5: fast FFT
% sizes (Octave's fft2 of a real image with an odd number of rows is many
% times slower than with an even one).
function n = fastSize(m)
  n = m + mod(m, 2);
  while true
    r = n;
    for p = [2 3 5]
      while mod(r, p) == 0
        r = r / p;
      end
    end
    if r == 1
      return;
    end
    n = n + 2;
  end
end


%!shared back
%! % A private function is called from its own folder; the caller's folder
%! % comes back when the tests end.
%! previous = cd(fileparts(file_in_loadpath('private/padSmoothly.m')));
%! back = onCleanup(@() cd(previous));

%!test
%! y = rand(37, 50) + repmat(linspace(0, 3, 50), 37, 1);
%! observed = true(size(y));  observed(3, 4) = false;
%! [z, M, top, left] = padSmoothly(y, observed, 9);
%! [Hp, Wp] = size(z);
%! assert(Hp >= 37 + 18 && Wp >= 50 + 18 && mod(Hp, 2) == 0 && mod(Wp, 2) == 0);
%! assert(top >= 9 && left >= 9 && Hp - top - 37 >= 9 && Wp - left - 50 >= 9);
%! assert(factor(Hp)(end) <= 5 && factor(Wp)(end) <= 5);
%! assert(z(top + 1:top + 37, left + 1:left + 50), y);
%! assert(M(top + 1:top + 37, left + 1:left + 50), observed);
%! assert(nnz(M), nnz(observed));
%! % Repeated periodically, the padded image has no jump: across the wrap the
%! % steps are as small as inside the padding, far below the image's own
%! % left-to-right rise of 3.
%! steps = abs(diff(z(:, [1:end 1]), 1, 2));
%! assert(max(max(steps(:, [1:left - 1, end]))) < 0.5);
%! assert(max(max(abs(diff(z([1:end 1], 1:left), 1, 1)))) < 0.5);
