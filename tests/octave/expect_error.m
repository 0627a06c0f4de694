% expect_error(fn, pattern): fn() must fail with a message matching the
% regular expression pattern.  Shared by the Octave tests in this folder.
function expect_error(fn, pattern)
  try
    fn();
  catch err
    assert(~isempty(regexp(err.message, pattern, 'once')), ...
           'unexpected message "%s" (wanted "%s")', err.message, pattern);
    return;
  end
  error('call succeeded but should have failed with "%s"', pattern);
end
