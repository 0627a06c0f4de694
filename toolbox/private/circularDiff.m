function d = circularDiff(x, dim)
  if dim == 2
    d = x - x(:, [end 1:end - 1]);
  else
    d = x - x([end 1:end - 1], :);
  end
end
