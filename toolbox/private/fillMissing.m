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
