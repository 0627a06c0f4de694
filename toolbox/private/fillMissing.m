% Missing pixels filled from their neighbourhood (normalised averaging at
% growing scales), only as a start: the deconvolution does not fit them.
function y = fillMissing(y, observed)
  if all(observed(:))
    return;
  end
  filled = y;
  filled(~observed) = 0;
  weight = double(observed);
  values = filled;
  todo = ~observed;
  box = ones(3) / 9;
  while any(todo(:))
    values = conv2(values, box, 'same');
    weight = conv2(weight, box, 'same');
    ready = todo & weight > 1e-8;
    filled(ready) = values(ready) ./ weight(ready);
    todo = todo & ~ready;
    if ~any(ready(:)) && all(weight(:) == 0)
      filled(todo) = 0;
      break;
    end
  end
  y = filled;
end


%!shared back
%! % A private function is called from its own folder; the caller's folder
%! % comes back when the tests end.
%! previous = cd(fileparts(file_in_loadpath('private/fillMissing.m')));
%! back = onCleanup(@() cd(previous));

%!test
%! y = rand(20, 30);
%! assert(fillMissing(y, true(20, 30)), y);
%! observed = true(20, 30);  observed(5:12, 8:15) = false;  observed(1, 1) = false;
%! missing = y;  missing(~observed) = NaN;
%! filled = fillMissing(missing, observed);
%! assert(filled(observed), y(observed));
%! assert(all(filled(~observed) >= min(y(observed)) & filled(~observed) <= max(y(observed))));
%! assert(fillMissing(0.4 * ones(9), magic(9) > 40), 0.4 * ones(9), 1e-15);
